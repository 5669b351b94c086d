#include "recorder/recorder_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "platform/media_tools.hpp"
#include "recorder/ffmpeg_child.hpp"
#include "rtsp_error/media_tools.hpp"
#include "storage/fs_ops.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"

// The final copy of a stopped RTSP recording: the index at the front; and the cut
// both kinds of recordings take at their longest length.
namespace tarnivell::recorder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriteFailed = codes::RECORDING_WRITE_FAILED;

// Why a file-to-file ffmpeg run failed: the system's error when it names one
// (a full disk), in the words every other write failure uses; else the first
// line of its own that does not speak of the input's faults.
std::string why_ffmpeg_failed(const platform::ProcessOutput& ran) {
    const std::string said = util::program_text(ran.stderr_bytes);
    if (const auto err = detail::write_error_named_in(said)) return platform::os_error_text(*err);
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() != '[') return line;
    }
    return said.empty() ? detail::status_text(ran.status) : said;
}

}  // namespace

std::uint64_t longest_recording_sec(const contracts::AppSettings& settings) {
    const std::uint64_t limit = std::clamp<std::uint64_t>(settings.max_recording_duration_sec, 60, 14'400);
    if (!settings.recording_automation.enabled) return limit;
    return std::clamp<std::uint64_t>(settings.recording_automation.planned_duration_sec, 5, limit);
}

std::optional<double> shorter_cut(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::uint64_t cut_seconds(std::uint64_t seconds, std::optional<double> cut_to_sec) {
    if (!cut_to_sec) return seconds;
    return std::min<std::uint64_t>(seconds, std::max<std::uint64_t>(1, std::llround(*cut_to_sec)));
}

Status make_final_rtsp_file(const std::string& ffmpeg, const fs::path& file, std::optional<double> cut_to_sec) {
    const std::string failure = "Unable to finalize the RTSP recording file. ";
    const fs::path final_copy = file.parent_path() / ("." + util::utf8_lossy(file.filename().string()) + ".final.mp4");
    std::vector<std::string> args =
        platform::ffmpeg_command(ffmpeg, {"-y", "-i", platform::ffmpeg_file_input(file.string())});
    if (cut_to_sec) {
        args.emplace_back("-t");
        args.push_back(fmt::format("{:.3f}", *cut_to_sec));
    }
    for (const char* a : {"-map", "0:v:0", "-c", "copy"}) args.emplace_back(a);
    // The camera's codec is known here, from the recording's own index.
    if (const auto entry = mp4_first_sample_entry(file); entry == "hev1" || entry == "hvc1") {
        args.emplace_back("-tag:v");
        args.emplace_back("hvc1");
    }
    for (const char* a : {"-movflags", "+faststart", "-f", "mp4"}) args.emplace_back(a);
    args.push_back(platform::ffmpeg_file_input(final_copy.string()));
    auto ran = platform::run(args);
    std::error_code ec;
    if (!ran) return fail(kWriteFailed, failure + ran.error().message);
    if (!ran->success() || detail::file_size_or_zero(final_copy) == 0) {
        fs::remove(final_copy, ec);
        return fail(kWriteFailed, failure + why_ffmpeg_failed(*ran));
    }
    // Flushed before and after its rename: the recording's note goes next.
    if (const int err =
            storage::fs::replace_file_atomically(file.string(), storage::fs::WrittenFile{final_copy.string()});
        err != 0) {
        return fail(kWriteFailed, failure + platform::os_error_text(err));
    }
    return {};
}

SizeChanges picture_size_changes(const fs::path& file) {
    SizeChanges out;
    const auto ffprobe = rtsp_error::find_ffprobe_binary();
    if (!ffprobe) return out;
    // Only key frames are decoded: a new size begins at one, and the pictures
    // between two of them are of the first one's size.
    auto ran = platform::run({*ffprobe,
                              "-v",
                              "error",
                              "-select_streams",
                              "v:0",
                              "-skip_frame",
                              "nokey",
                              "-show_entries",
                              "stream=codec_name:frame=pts_time,width,height",
                              "-of",
                              "csv=p=0",
                              platform::ffmpeg_file_input(file.string())},
                             platform::RunOptions{std::nullopt, std::chrono::seconds(120), {}});
    if (!ran || !ran->success()) return out;
    std::istringstream lines(ran->stdout_bytes);
    std::string line;
    std::string size;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
        if (fields.size() == 1 && !fields[0].empty() && !std::isdigit(static_cast<unsigned char>(fields[0][0]))) {
            out.codec = fields[0];
            continue;
        }
        if (fields.size() < 3) continue;
        const auto width = util::parse_u32(fields[1]);
        const auto height = util::parse_u32(fields[2]);
        if (!width || !height) continue;
        double at = 0;
        try {
            at = std::stod(fields[0]);
        } catch (const std::exception&) {
            continue;
        }
        const std::string now = fmt::format("{}x{}", *width, *height);
        if (!size.empty() && now != size) out.at_sec.push_back(at);
        size = now;
    }
    return out;
}

Status make_rtsp_segment(const std::string& ffmpeg, const fs::path& file, double from_sec, std::optional<double> to_sec,
                         std::string_view codec, const fs::path& out) {
    const std::string failure = "Unable to finalize the RTSP recording file. ";
    // Through MPEG-TS, which carries no header of its own: the MP4 made from it
    // takes its header from the segment's own parameter sets, where a copy from
    // MP4 to MP4 would keep those of the recording's first pictures.
    const fs::path stream = out.parent_path() / ("." + util::utf8_lossy(out.filename().string()) + ".ts");
    std::error_code ec;
    auto run_ffmpeg = [&](const std::vector<std::string>& args) -> Status {
        auto ran = platform::run(args);
        if (!ran) return fail(codes::RECORDING_WRITE_FAILED, failure + ran.error().message);
        if (!ran->success()) return fail(codes::RECORDING_WRITE_FAILED, failure + why_ffmpeg_failed(*ran));
        return {};
    };
    // The seek lands on the key frame at `from_sec`; the end stops short of the
    // next segment's first picture.
    std::vector<std::string> cut = platform::ffmpeg_command(
        ffmpeg,
        {"-y", "-ss", fmt::format("{:.3f}", from_sec + 0.001), "-i", platform::ffmpeg_file_input(file.string())});
    if (to_sec) {
        cut.emplace_back("-t");
        cut.push_back(fmt::format("{:.3f}", std::max(0.001, *to_sec - from_sec - 0.002)));
    }
    for (const char* a : {"-map", "0:v:0", "-c", "copy", "-f", "mpegts"}) cut.emplace_back(a);
    cut.push_back(platform::ffmpeg_file_input(stream.string()));
    Status made = run_ffmpeg(cut);
    if (made) {
        std::vector<std::string> wrap = platform::ffmpeg_command(
            ffmpeg, {"-y", "-i", platform::ffmpeg_file_input(stream.string()), "-map", "0:v:0", "-c", "copy"});
        if (codec == "hevc") {
            wrap.emplace_back("-tag:v");
            wrap.emplace_back("hvc1");
        }
        for (const char* a : {"-movflags", "+faststart", "-f", "mp4"}) wrap.emplace_back(a);
        wrap.push_back(platform::ffmpeg_file_input(out.string()));
        made = run_ffmpeg(wrap);
        if (made && detail::file_size_or_zero(out) == 0) {
            made = fail(codes::RECORDING_WRITE_FAILED, failure + "The segment holds no pictures.");
        }
    }
    fs::remove(stream, ec);
    if (!made) fs::remove(out, ec);
    return made;
}

}  // namespace tarnivell::recorder
