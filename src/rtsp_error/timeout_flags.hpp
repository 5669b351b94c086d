#pragma once

// The RTSP time-out flags of ffmpeg. Builds name the socket time-out
// differently, so each user tries them in order and moves on when ffmpeg says
// it does not know one.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivell::rtsp_error {

inline constexpr std::array<std::string_view, 3> kRtspTimeoutFlags{"-timeout", "-rw_timeout", "-stimeout"};

// The value of the recording child's flag (the relay has its own), in
// microseconds. Once a stream stalls ffmpeg waits for it twice (the read,
// then the end of the session), so a silent camera ends the child within
// about 10 s.
inline constexpr std::string_view kLongRunTimeoutMicros = "5000000";

// Whether ffmpeg's error output rejects the flag: "option not found" together
// with the flag's name without its hyphens, in any letter case.
bool rejects_timeout_flag(std::string_view error_output, std::string_view flag);

// The first flag this ffmpeg accepts, asked of it with a run that ends once
// its options are read (no network); none when it rejects all three. The
// answer is kept per program for the life of the process.
std::optional<std::string> long_run_timeout_flag(const std::string& ffmpeg);

}  // namespace tarnivell::rtsp_error
