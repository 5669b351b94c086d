#include "rtsp_error/media_tools.hpp"

#include <chrono>

#include "rtsp_error/rtsp_error.hpp"

namespace tarnivell::rtsp_error {
namespace {

// A "-version" run that hangs means a broken tool; bound it so no lookup can
// hold its caller (and the caller's service lock) forever.
constexpr std::chrono::seconds kVersionRunLimit{10};

std::expected<platform::ProcessOutput, platform::ProcessError> run_version(const std::string& candidate) {
    platform::RunOptions options;
    options.timeout = kVersionRunLimit;
    return platform::run({candidate, "-version"}, options);
}

}  // namespace

const std::vector<std::string>& ffmpeg_candidates() {
    static const std::vector<std::string> list{"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "ffmpeg"};
    return list;
}

const std::vector<std::string>& ffmpeg_strict_candidates() {
    static const std::vector<std::string> list{"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
    return list;
}

const std::vector<std::string>& ffprobe_candidates() {
    static const std::vector<std::string> list{"/usr/local/bin/ffprobe", "/usr/bin/ffprobe", "ffprobe"};
    return list;
}

std::optional<std::string> find_tool_lenient(std::span<const std::string> candidates) {
    for (const std::string& candidate : candidates) {
        if (run_version(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> find_tool_strict(std::span<const std::string> candidates) {
    for (const std::string& candidate : candidates) {
        auto out = run_version(candidate);
        if (out && out->success()) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> find_ffmpeg_binary() { return find_tool_lenient(ffmpeg_candidates()); }
std::optional<std::string> find_ffmpeg_binary_strict() { return find_tool_strict(ffmpeg_strict_candidates()); }
std::optional<std::string> find_ffprobe_binary() { return find_tool_lenient(ffprobe_candidates()); }

std::string read_child_stderr(platform::Child& child) {
    platform::Fd fd = child.take_stderr();
    if (!fd) return {};
    return read_child_stderr(fd.release());
}

}  // namespace tarnivell::rtsp_error
