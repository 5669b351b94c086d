#pragma once

// The loopback MJPEG relay of an RTSP preview: ffmpeg writes a multipart JPEG
// stream into a pipe, and one thread hands that byte stream, unchanged, to the
// first viewer that sends a GET. One viewer only; afterwards the port closes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/source.hpp"
#include "platform/process.hpp"

namespace tarnivell::preview {

// The exact bytes the relay answers with.
inline constexpr std::string_view kRelayStreamHead =
    "HTTP/1.1 200 OK\r\n"
    "Cache-Control: no-store\r\n"
    "Pragma: no-cache\r\n"
    "Connection: close\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=ffmpeg\r\n"
    "\r\n";
inline constexpr std::string_view kRelayRefusal =
    "HTTP/1.1 405 Method Not Allowed\r\n"
    "Connection: close\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// A connection that sends nothing for this long is answered as an empty request.
inline constexpr int kRelayRequestWaitMs = 5000;

// What the relay asks of ffmpeg: at most this wide, at this frame rate.
struct RelayProfile {
    std::uint32_t width = 960;
    std::uint32_t fps = 6;
    friend bool operator==(const RelayProfile&, const RelayProfile&) = default;
};

RelayProfile relay_profile(const contracts::PreviewOptions& options);
// "fps={},scale=min({}\,iw):-2"
std::string relay_filter(const RelayProfile& profile);
// The full ffmpeg command line of the relay (the program first).
std::vector<std::string> relay_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url,
                                           const std::string& filter);

// The request line a relay logs: the text up to the first line feed, without
// a carriage return before it.
std::string first_request_line(std::string_view request);

// A listening socket on 127.0.0.1 with a port of the system's choice.
struct RelayListener {
    platform::Fd fd;
    std::uint16_t port = 0;
};

// The body of the relay thread: serves the first GET with the stream, refuses
// everything else, and ends (closing the listener and the pipe) when the
// stream has been served, when accepting fails, or when ffmpeg's output pipe
// closes while nobody is watching (ffmpeg stopped, replaced or exited).
void serve_rtsp_mjpeg_stdout(platform::Fd listener, platform::Fd ffmpeg_stdout, std::string session_id);

// The body of the error-output thread: logs ffmpeg's lines with RTSP
// credentials masked, until the end of the pipe or an unreadable line.
void log_ffmpeg_stderr(platform::Fd ffmpeg_stderr, std::string session_id);

}  // namespace tarnivell::preview
