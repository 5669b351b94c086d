#pragma once

// Real video for tests that hand a recording over as the page does: ffmpeg's
// test pattern encoded as the browser's recorder writes it (VP8 WebM written
// as a live stream, without its length), and the probes a test reads back.
//
//     const std::string clip = tarnivell::testing::webm_clip(2.0);        // 2 s, 64x48
//     tarnivell::testing::probe(path).width;                              // 64

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace tarnivell::testing {

// `seconds` of the test pattern at 10 pictures a second; with `noisy`, under
// noise that keeps it near `bitrate`, as large as a test needs. Empty when
// ffmpeg cannot make it.
inline std::string webm_clip(double seconds, const std::string& size = "64x48", const std::string& bitrate = "200k",
                             bool noisy = false) {
    std::vector<std::string> args{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=" + size + ":rate=10",
                                  "-t",
                                  std::to_string(seconds)};
    if (noisy) args.insert(args.end(), {"-vf", "noise=alls=60:allf=t"});
    args.insert(args.end(), {"-c:v", "libvpx", "-b:v", bitrate, "-f", "webm", "-live", "1", "pipe:1"});
    auto made = platform::run(args);
    return made && made->success() ? made->stdout_bytes : std::string();
}

// What ffprobe reads of a stored file's first video stream.
struct ProbedVideo {
    std::optional<std::string> codec;  // none: no video stream at all
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_sec = -1;  // the container's length, -1 when unknown
};

inline ProbedVideo probe(const std::string& path) {
    ProbedVideo out;
    auto ran = platform::run({"/usr/bin/ffprobe",
                              "-v",
                              "error",
                              "-select_streams",
                              "v:0",
                              "-show_entries",
                              "stream=codec_name,width,height:format=duration",
                              "-of",
                              "json",
                              "file:" + path});
    if (!ran || !ran->success()) return out;
    const auto report = nlohmann::json::parse(ran->stdout_bytes, nullptr, false);
    if (!report.is_object()) return out;
    if (auto streams = report.find("streams"); streams != report.end() && streams->is_array() && !streams->empty()) {
        const auto& v = (*streams)[0];
        out.codec = v.value("codec_name", "");
        out.width = v.value("width", 0u);
        out.height = v.value("height", 0u);
    }
    if (auto format = report.find("format"); format != report.end() && format->contains("duration")) {
        out.duration_sec = std::stod((*format)["duration"].get<std::string>());
    }
    return out;
}

}  // namespace tarnivell::testing
