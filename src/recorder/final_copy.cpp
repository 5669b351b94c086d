#include "recorder/recorder_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "platform/media_tools.hpp"
#include "recorder/ffmpeg_child.hpp"
#include "storage/fs_ops.hpp"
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
    std::vector<std::string> args{ffmpeg,
                                  "-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-i",
                                  platform::ffmpeg_file_input(file.string())};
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

}  // namespace tarnivell::recorder
