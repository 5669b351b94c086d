#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"

// The core's share of a snapshot: stamping it, and for an RTSP source pulling
// one still frame with a one-shot ffmpeg run (JPEG, or re-encoded as PNG).
namespace tarnivell::snapshot {

struct PreparedSnapshot {
    std::string format;    // as the caller passed it
    std::string saved_at;  // epoch milliseconds, decimal; "0" before the epoch
};

// "png" for any letter case of "png", else "jpg".
std::string normalized_snapshot_format(std::string_view format);

// The one-frame ffmpeg command line (the program first).
std::vector<std::string> snapshot_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url);

// Decodes an image (recognised from its bytes) and encodes it as PNG in
// memory with its size and RGB layout. Errors carry the snapshot messages.
[[nodiscard]] Result<std::vector<std::uint8_t>> reencode_as_png(std::span<const std::uint8_t> image);

class SnapshotService {
public:
    using ToolLookup = std::function<std::optional<std::string>()>;
    struct Options {
        ToolLookup find_ffmpeg;                  // default: the strict ffmpeg lookup
        std::chrono::milliseconds wait{10'000};  // how long a frame may take
    };

    SnapshotService() : SnapshotService(Options{}) {}
    explicit SnapshotService(Options options);
    static SnapshotService make_default() { return SnapshotService(); }

    [[nodiscard]] Result<PreparedSnapshot> take_snapshot(const std::string& session_id,
                                                         const std::string& format) const;

    // One frame of the camera, at most `wait` long: the ffmpeg run is killed
    // and reaped when it is still going then, so nothing is left behind.
    [[nodiscard]] Result<std::vector<std::uint8_t>> capture_rtsp_snapshot_bytes(
        const std::string& url, const std::optional<contracts::AuthCredentials>& auth, const std::string& format) const;

private:
    Options options_;
};

}  // namespace tarnivell::snapshot
