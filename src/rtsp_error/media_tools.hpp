#pragma once

// Finding ffmpeg and ffprobe. Candidates are tried in order; on this system
// they live under /usr/local/bin, then /usr/bin. Nothing is cached: every
// user looks the tool up anew, so an install or removal is seen at once.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tarnivell::rtsp_error {

// "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", then "ffmpeg" on the search path.
const std::vector<std::string>& ffmpeg_candidates();
// "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg" (never the search path).
const std::vector<std::string>& ffmpeg_strict_candidates();
// "/usr/local/bin/ffprobe", "/usr/bin/ffprobe", then "ffprobe" on the search path.
const std::vector<std::string>& ffprobe_candidates();

// The first candidate whose "-version" run could be started (its exit status
// is not looked at).
std::optional<std::string> find_tool_lenient(std::span<const std::string> candidates);
// The first candidate whose "-version" run exits normally with status 0.
std::optional<std::string> find_tool_strict(std::span<const std::string> candidates);

std::optional<std::string> find_ffmpeg_binary();
std::optional<std::string> find_ffmpeg_binary_strict();
std::optional<std::string> find_ffprobe_binary();

// Takes the child's standard-error pipe and reads it to its end (see
// read_child_stderr(int)); "" when the pipe was already taken.
std::string read_child_stderr(platform::Child& child);

}  // namespace tarnivell::rtsp_error
