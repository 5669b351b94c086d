#pragma once

// The loopback MJPEG relay of an RTSP preview: ffmpeg writes a multipart JPEG
// stream into a pipe, and one thread hands that byte stream, unchanged, to the
// first viewer that sends a GET. One viewer only; afterwards the port closes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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

// A relay nobody has come to watch closes its port after this long.
inline constexpr std::chrono::milliseconds kRelayViewerWait{30'000};

// A stream that has shown pictures and then brings nothing for this long is
// cut off, so the viewer learns that the camera stopped sending; ffmpeg's own
// read time-out would leave the last picture up for ten seconds. Cameras
// pause for a few seconds on their own (a second viewer joining, a Wi-Fi dip,
// a late key frame), so a pause shorter than this goes on as one stream.
inline constexpr std::chrono::milliseconds kRelayStallWait{7'000};
// ... and never less than this many picture intervals at the relay's rate.
inline constexpr std::uint32_t kRelayStallFrames = 10;

// The relay's ffmpeg waits this long for the camera (microseconds), longer than
// the stall bound: at its time-out ffmpeg writes out a last picture before it
// ends, which the relay would take for the camera sending again, so a silent
// camera would keep its stream until ffmpeg's second wait ends it.
inline constexpr std::string_view kRelayReadTimeoutMicros = "10000000";

// What the relay asks of ffmpeg: at most this wide, at this frame rate.
struct RelayProfile {
    std::uint32_t width = 960;
    std::uint32_t fps = 6;
    friend bool operator==(const RelayProfile&, const RelayProfile&) = default;
};

RelayProfile relay_profile(const contracts::PreviewOptions& options);
// The silence that ends a relay's stream: `floor`, or kRelayStallFrames
// picture intervals at the profile's rate when that is longer.
std::chrono::milliseconds relay_stall_wait(const RelayProfile& profile,
                                           std::chrono::milliseconds floor = kRelayStallWait);
// "fps={},scale=min({}\,iw):-2"
std::string relay_filter(const RelayProfile& profile);
// The full ffmpeg command line of the relay (the program first); the RTSP
// time-out flag, when the build has one, goes before the input. ffmpeg reports
// warnings too, each tagged with its level: the warning of a picture that changed
// its size is how the relay learns of it (see log_ffmpeg_stderr).
std::vector<std::string> relay_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url,
                                           const std::string& filter,
                                           const std::optional<std::string>& timeout_flag = std::nullopt);

// The request line a relay logs: the text up to the first line feed, without
// a carriage return before it.
std::string first_request_line(std::string_view request);

// What the relay makes of the bytes a viewer sent (one read of at most 1024):
// the request line it logs (read as UTF-8, a bad sequence replaced), and
// whether it is a GET, which alone is served the stream.
struct RelayRequest {
    std::string line;
    bool wants_stream = false;
};
RelayRequest parse_relay_request(std::string_view received);

// A listening socket on 127.0.0.1 with a port of the system's choice.
struct RelayListener {
    platform::Fd fd;
    std::uint16_t port = 0;
};

// The body of the relay thread: serves the first GET with the stream (what
// ffmpeg wrote, then its end: a viewer who comes after ffmpeg has ended still
// gets the head and then the end), refuses everything else, and ends (closing
// the listener and the pipe) when the stream has been served, when accepting
// fails, when `stopped` becomes readable or hangs up (the preview was stopped
// or replaced), or when nobody has come for `viewer_wait`. Once ffmpeg has
// written to the stream, a silence of `stall_wait` ends it as its end does.
// (The service gives it `relay_stall_wait`.)
// At the end of ffmpeg's output, `next_output` (when given) may hand over the
// output of the ffmpeg that took its place (the camera changed its picture
// size): the viewer's stream goes on with it, its first boundary dropped, as
// the ended ffmpeg already wrote one.
void serve_rtsp_mjpeg_stdout(platform::Fd listener, platform::Fd ffmpeg_stdout, const std::string& session_id,
                             platform::Fd stopped, std::chrono::milliseconds viewer_wait = kRelayViewerWait,
                             std::chrono::milliseconds stall_wait = kRelayStallWait,
                             const std::function<platform::Fd()>& next_output = {});

// What ffmpeg says when the pictures it decodes change their size (or format).
inline constexpr std::string_view kRelaySizeChangeWarning = "Changing video frame properties on the fly";

// The body of the error-output thread: logs ffmpeg's lines with the
// credentials of its input URL and of any other RTSP URL masked, until the end
// of the pipe or an unreadable line. A line tagged with a level below "error"
// is not logged (ffmpeg warns of every picture at times); the first warning of
// a size change calls `on_size_change`. The level tag is left out of the log.
void log_ffmpeg_stderr(platform::Fd ffmpeg_stderr, std::string session_id, std::string input_url = {},
                       const std::function<void()>& on_size_change = {});

}  // namespace tarnivell::preview
