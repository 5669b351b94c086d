#pragma once

// Finding ffmpeg and ffprobe. Candidates are tried in order; on this system
// they live under /usr/local/bin, then /usr/bin. A found tool is remembered,
// but only while every candidate's file is as it was when the lookup ran
// (installed, removed, replaced or made executable: the lookup runs again)
// and until a start of the tool fails, so each call still gets the candidate
// the full lookup would choose.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace tarnivell::rtsp_error {

// How much of an RTSP stream ffmpeg and ffprobe read before they begin: its first
// packet. Size and codec come from the session description's parameter sets (or the
// first packet's own); ffmpeg's default analysis waits for several seconds' worth of
// pictures, which a camera sending one a second or less brings only after tens of
// seconds. Every run that opens a camera puts these before its input.
inline constexpr std::array<std::string_view, 4> kRtspAnalysisBounds{"-analyzeduration", "1", "-probesize", "32"};
void append_rtsp_analysis_bounds(std::vector<std::string>& args);

// ffmpeg's command for one frame of an RTSP stream, read over TCP, as JPEG on
// standard output; `timeout_flag` (with its value in microseconds) bounds the wait
// for input.
std::vector<std::string> rtsp_jpeg_frame_command(
    const std::string& ffmpeg, const std::string& input_url,
    const std::optional<std::pair<std::string, std::string>>& timeout_flag = std::nullopt);

// "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", then "ffmpeg" on the search path.
const std::vector<std::string>& ffmpeg_candidates();
// "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg" (never the search path).
const std::vector<std::string>& ffmpeg_strict_candidates();
// "/usr/local/bin/ffprobe", "/usr/bin/ffprobe", then "ffprobe" on the search path.
const std::vector<std::string>& ffprobe_candidates();

// The first candidate whose "-version" run could be started (its exit status
// is not looked at, so the run is not awaited: it is stopped once started).
std::optional<std::string> find_tool_lenient(std::span<const std::string> candidates);
// The first candidate whose "-version" run exits normally with status 0.
std::optional<std::string> find_tool_strict(std::span<const std::string> candidates);

// One lookup with its remembered answer. Thread-safe; callers that arrive
// while a lookup runs wait for its answer instead of running their own.
class ToolLocator {
public:
    enum class Rule { lenient, strict };
    ToolLocator(std::vector<std::string> candidates, Rule rule);

    std::optional<std::string> find();
    // A start of `tool` failed: the next find() looks again.
    void forget(std::string_view tool);
    // How often the lookup itself has run (the rest were remembered answers).
    int lookups() const;

    // What stat() says of a candidate's file (each place a bare name may be
    // found on the search path); any difference means the lookup runs again.
    struct FileState {
        int error = 0;
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::uint32_t mode = 0, uid = 0, gid = 0;
        std::int64_t mtime_ns = 0, ctime_ns = 0;
        friend bool operator==(const FileState&, const FileState&) = default;
    };

private:
    std::vector<FileState> current_states() const;

    mutable std::mutex mutex_;
    std::vector<std::string> candidates_;
    Rule rule_;
    bool remembered_ = false;
    std::optional<std::string> found_;
    std::vector<FileState> states_;
    int lookups_ = 0;
};

std::optional<std::string> find_ffmpeg_binary();
std::optional<std::string> find_ffmpeg_binary_strict();
std::optional<std::string> find_ffprobe_binary();

// A found tool could not be started: every process-wide lookup forgets it.
void forget_tool(std::string_view tool);

// Takes the child's standard-error pipe and reads it to its end (see
// read_child_stderr(int)); "" when the pipe was already taken.
std::string read_child_stderr(platform::Child& child);

}  // namespace tarnivell::rtsp_error
