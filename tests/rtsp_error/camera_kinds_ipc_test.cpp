// Through tarnivell-ipc against loopback cameras built as real ones are: slow
// (a picture a second, or every two seconds), UDP only, H.265, one whose
// picture size is changed in its settings while it is watched. Each is
// connected, snapshotted, recorded and asked for its capabilities as the page
// does, and what it cannot do is said at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../peers/http_client.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"
#include "platform/process.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

struct CameraCase {
    const char* name;
    testing::RtspTestServer::Options camera;
    // What the whole road must give, or the code every use of the camera fails with.
    std::optional<std::string> refused;
    std::string resolution;  // the capabilities' largest
    std::vector<std::chrono::seconds> recordings;
    // A recording this short may end before the camera's first picture reached it,
    // which it must then say.
    std::chrono::seconds may_hold_nothing_below{0};
    std::string codec_tag;  // of every stored recording
    // A camera whose picture size changes: the relay's picture (asked at most
    // 640 wide, as the page asks at first) after the change; the capabilities,
    // read after it, give the new size.
    std::string relay_after_change{};
};

void PrintTo(const CameraCase& c, std::ostream* os) {
    *os << c.name;
}

// The first video stream's codec tag and its size ("640,480").
struct StoredVideo {
    std::string codec_tag;
    std::string size;
};

StoredVideo probe_stored(const std::string& path) {
    StoredVideo out;
    auto stream = platform::run({"ffprobe",
                                 "-v",
                                 "error",
                                 "-select_streams",
                                 "v:0",
                                 "-show_entries",
                                 "stream=codec_tag_string,width,height",
                                 "-of",
                                 "csv=p=0",
                                 path});
    if (!stream) return out;
    const std::string line = stream->stdout_bytes.substr(0, stream->stdout_bytes.find('\n'));
    const auto comma = line.find(',');
    out.codec_tag = line.substr(0, comma);
    if (comma != std::string::npos) out.size = line.substr(comma + 1);
    return out;
}

// The size ("640x480") of each JPEG in a multipart stream, by its frame header.
std::vector<std::string> jpeg_sizes(std::string_view stream) {
    std::vector<std::string> out;
    for (std::size_t at = stream.find("\xFF\xD8"); at != std::string_view::npos; at = stream.find("\xFF\xD8", at + 2)) {
        const std::size_t sof = stream.find("\xFF\xC0", at);
        if (sof == std::string_view::npos || sof + 9 > stream.size()) break;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[sof + i]); };
        out.push_back(std::to_string(byte(7) << 8 | byte(8)) + "x" + std::to_string(byte(5) << 8 | byte(6)));
        at = sof;
    }
    return out;
}

int port_of(const std::string& stream_url) {
    const auto start = std::string("http://127.0.0.1:").size();
    return std::stoi(stream_url.substr(start, stream_url.find('/', start) - start));
}

// Watches the relay as the page first asks for it until its picture is no longer
// the camera's first size; the sizes it showed, in order, each once.
std::vector<std::string> relay_sizes_until_changed(testing::IpcSession& ipc, const std::string& session,
                                                   const std::string& first) {
    auto started = ipc.call(
        "start_preview",
        Json{{"sessionId", session}, {"options", {{"mode", "fit"}, {"resolution", first}, {"fps", 6}}}}.dump());
    if (!started.ok) return {started.line};
    testing::RawClient viewer;
    if (!viewer.connect(static_cast<std::uint16_t>(port_of(started.value["streamUrl"])))) return {"no relay"};
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    std::string stream;
    std::vector<std::string> shown;
    // Bounded widely for a busy machine: the change comes 6 s into the camera's stream.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up && !viewer.peer_closed()) {
        stream += viewer.read(65536, 500ms);
        shown.clear();
        for (const auto& size : jpeg_sizes(stream))
            if (shown.empty() || shown.back() != size) shown.push_back(size);
        if (shown.size() >= 2) break;
    }
    EXPECT_TRUE(ipc.call("stop_preview", Json{{"sessionId", session}}.dump()).ok);
    return shown;
}

// The picture size an H.264 MP4's header gives its decoder (the parameter set
// of its sample description, "1280x720"), and the sizes of its stored frames.
// The sizes the tests use are whole macroblocks, so no cropping is read.
struct HeaderAndFrames {
    std::string header;
    std::set<std::string> frames;
};

HeaderAndFrames header_and_frames(const std::string& path) {
    HeaderAndFrames out;
    auto traced = platform::run({"ffmpeg",
                                 "-v",
                                 "verbose",
                                 "-i",
                                 path,
                                 "-c",
                                 "copy",
                                 "-bsf:v",
                                 "trace_headers",
                                 "-frames:v",
                                 "0",
                                 "-f",
                                 "null",
                                 "-"});
    if (traced) {
        const std::string& said = traced->stderr_bytes;
        auto field = [&](std::string_view name) {
            const auto at = said.find(name, said.find("Extradata"));
            if (at == std::string::npos) return -1;
            const auto line_end = said.find('\n', at);
            const auto eq = said.rfind("= ", line_end);
            return std::stoi(said.substr(eq + 2, line_end - eq - 2));
        };
        const int mbs_w = field("pic_width_in_mbs_minus1");
        const int mbs_h = field("pic_height_in_map_units_minus1");
        if (said.find("Extradata") != std::string::npos && mbs_w >= 0 && mbs_h >= 0)
            out.header = std::to_string((mbs_w + 1) * 16) + "x" + std::to_string((mbs_h + 1) * 16);
    }
    auto frames = platform::run({"ffprobe",
                                 "-v",
                                 "error",
                                 "-select_streams",
                                 "v:0",
                                 "-show_entries",
                                 "frame=width,height",
                                 "-of",
                                 "csv=p=0:s=x",
                                 path});
    if (frames) {
        std::istringstream lines(frames->stdout_bytes);
        for (std::string line; std::getline(lines, line);) {
            while (!line.empty() && (line.back() == 'x' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) out.frames.insert(line);
        }
    }
    return out;
}

class CameraKinds : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraKinds, WorkOrSayWhatTheyCannotDo) {
    const CameraCase& c = GetParam();
    auto server = testing::RtspTestServer::start(c.camera);
    ASSERT_TRUE(server) << server.error();
    testing::IpcSession ipc;
    auto opened = ipc.call(
        "open_rtsp_source",
        Json{{"url", server->url()}, {"auth", nullptr}, {"sourceId", nullptr}, {"displayName", "Slow Cam"}}.dump());
    ASSERT_TRUE(opened.ok) << opened.line;
    const std::string session = opened.value["sessionId"];
    const std::string by_session = Json{{"sessionId", session}}.dump();

    // The page's connect: one frame of the camera, within the core's own 10 s.
    auto frame = ipc.call("capture_preview_frame", by_session);
    if (c.refused) {
        EXPECT_EQ(frame.value["code"], *c.refused) << frame.line;
        // A recording that cannot open its camera fails at its start.
        auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        EXPECT_FALSE(started.ok) << started.line;
        EXPECT_EQ(started.value["code"], *c.refused) << started.line;
        auto snap = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        EXPECT_EQ(snap.value["code"], *c.refused) << snap.line;
        return;
    }
    ASSERT_TRUE(frame.ok) << frame.line;
    const Json& url = frame.value.is_string() ? frame.value : frame.value["firstFrameDataUrl"];
    EXPECT_TRUE(url.get<std::string>().starts_with("data:image/jpeg;base64,")) << frame.line.substr(0, 200);

    if (!c.relay_after_change.empty()) {
        // A recording that spans the change.
        auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        ASSERT_TRUE(started.ok) << started.line;
        // The same viewer's stream goes on with the new picture, not squeezed into the old size.
        EXPECT_EQ(relay_sizes_until_changed(ipc, session, c.camera.size),
                  (std::vector<std::string>{c.camera.size, c.relay_after_change}));
        // A few seconds of the new size in the recording too.
        std::this_thread::sleep_for(3s);
        auto stopped = ipc.call(
            "stop_recording", Json{{"recordingId", started.value["recordingId"]}, {"browserCapture", nullptr}}.dump());
        ASSERT_TRUE(stopped.ok) << stopped.line;
        // Stored as two files, each of one size and its header of that size: the
        // recording up to the change, and the rest beside it.
        auto listed = ipc.call("list_recent_media", Json{{"limit", 10}}.dump());
        ASSERT_TRUE(listed.ok) << listed.line;
        std::set<std::string> sizes;
        for (const auto& item : listed.value) {
            if (item["mediaType"] != "video") continue;
            const std::string path = item["path"];
            const HeaderAndFrames stored = header_and_frames(path);
            EXPECT_EQ(stored.frames, std::set<std::string>{stored.header}) << path;
            EXPECT_EQ(fmt::format("{}x{}", item["width"].get<int>(), item["height"].get<int>()), stored.header) << path;
            sizes.insert(stored.header);
        }
        EXPECT_EQ(sizes, (std::set<std::string>{c.camera.size, c.camera.resize})) << listed.line;
    }

    auto caps = ipc.call("get_source_capabilities", by_session);
    ASSERT_TRUE(caps.ok) << caps.line;
    EXPECT_EQ(caps.value["originalPreviewResolution"], c.resolution) << caps.line;

    auto snap = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(snap.ok) << snap.line;
    EXPECT_GT(fs::file_size(snap.value["path"].get<std::string>()), 0u);

    for (const auto length : c.recordings) {
        auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        ASSERT_TRUE(started.ok) << started.line;
        const std::string id = started.value["recordingId"];
        // The recording's length is what is tested: the user presses Stop this much later.
        std::this_thread::sleep_for(length);
        auto stopped = ipc.call("stop_recording", Json{{"recordingId", id}, {"browserCapture", nullptr}}.dump());
        if (!stopped.ok && length < c.may_hold_nothing_below) {
            EXPECT_EQ(stopped.value["code"], "RECORDING_NO_PICTURE") << length.count() << " s: " << stopped.line;
            continue;
        }
        ASSERT_TRUE(stopped.ok) << length.count() << " s: " << stopped.line;
        const StoredVideo stored = probe_stored(stopped.value["path"]);
        EXPECT_EQ(stored.codec_tag, c.codec_tag) << length.count() << " s";
        EXPECT_EQ(
            stored.size,
            c.resolution.substr(0, c.resolution.find('x')) + "," + c.resolution.substr(c.resolution.find('x') + 1))
            << length.count() << " s";
    }
    EXPECT_TRUE(ipc.call("close_source", by_session).ok);
}

testing::RtspTestServer::Options camera(int fps, int seconds = 1) {
    testing::RtspTestServer::Options o;
    o.size = "640x480";
    o.fps = fps;
    o.fps_seconds = seconds;
    return o;
}

// Its settings changed 6 s into its first stream (the page's first frame), to 16:9.
testing::RtspTestServer::Options resized() {
    testing::RtspTestServer::Options o = camera(15);
    o.resize_after_s = 6;
    o.resize = "1280x720";
    return o;
}

testing::RtspTestServer::Options udp_only() {
    testing::RtspTestServer::Options o;
    o.udp_only = true;
    return o;
}

testing::RtspTestServer::Options h265() {
    testing::RtspTestServer::Options o = camera(15);
    o.codec = "h265";
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraKinds,
    ::testing::Values(CameraCase{"one_fps", camera(1), std::nullopt, "640x480", {4s, 14s}, 5s, "avc1"},
                      CameraCase{"half_fps", camera(1, 2), std::nullopt, "640x480", {4s, 14s}, 5s, "avc1"},
                      CameraCase{"udp_only", udp_only(), "RTSP_TRANSPORT_UNSUPPORTED", "", {}, 0s, ""},
                      CameraCase{"h265", h265(), std::nullopt, "640x480", {3s}, 0s, "hvc1"},
                      CameraCase{"resized", resized(), std::nullopt, "1280x720", {}, 0s, "", "640x360"}),
    [](const ::testing::TestParamInfo<CameraCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnivell
