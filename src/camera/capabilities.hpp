#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camera/camera_service.hpp"
#include "contracts/source.hpp"

// A source's resolutions and frame rates: from the camera library's formats for a
// local camera, from one bounded ffprobe run (widened into tiers) for RTSP.
namespace tarnivell::camera {

// "1280x720" into width and height; a part that is no u32 gives 0, no "x" gives 0x0.
std::pair<std::uint32_t, std::uint32_t> parse_resolution(std::string_view text);

// "30000/1001", "25", "29.97" into a whole rate of at least 1; none otherwise.
std::optional<std::uint32_t> parse_ffprobe_frame_rate(std::string_view text);

// Larger pixel area first, then larger width, then larger height; stable.
void sort_by_resolution_order(std::vector<contracts::StreamProfile>& profiles);
void sort_by_resolution_order(std::vector<std::string>& resolutions);

// The tiered capabilities of an RTSP stream probed (or defaulted) at W x H and F fps.
contracts::Capabilities rtsp_capabilities(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

struct RtspProbe {
    // Where ffprobe is; none falls back to the defaults without a log line.
    std::function<std::optional<std::string>()> find_ffprobe;
    // A stalled ffprobe is killed after this long and the defaults are used.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// The shared ffprobe lookup with the 10 s bound.
RtspProbe default_rtsp_probe();

// Never fails: whatever goes wrong gives 1280x720 at 24.
contracts::Capabilities probe_rtsp_capabilities(const std::string& url,
                                                const std::optional<contracts::AuthCredentials>& auth,
                                                const RtspProbe& probe);

[[nodiscard]] Result<contracts::Capabilities> local_capabilities(platform::CameraBackend& backend,
                                                                 const UvcDeviceIndex& index);

[[nodiscard]] Result<contracts::Capabilities> capabilities_for_resolved_session(const ResolvedSession& session,
                                                                                platform::CameraBackend& backend,
                                                                                const RtspProbe& probe);
// With the process-wide backend and the default probe.
[[nodiscard]] Result<contracts::Capabilities> capabilities_for_resolved_session(const ResolvedSession& session);

// CameraService::get_capabilities and get_capabilities_for_source for callers that hold
// no lock: the camera lock is taken to resolve the session or for the permission flag,
// and let go before the camera library or ffprobe is asked (an ffprobe of a camera that
// never answers runs for its whole time-out).
[[nodiscard]] Result<contracts::Capabilities> get_capabilities(LockedCameraService& camera,
                                                               const std::string& session_id);
[[nodiscard]] Result<contracts::Capabilities> get_capabilities_for_source(LockedCameraService& camera,
                                                                          const std::string& source_id);

}  // namespace tarnivell::camera
