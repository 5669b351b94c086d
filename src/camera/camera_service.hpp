#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"
#include "contracts/source.hpp"
#include "platform/camera_backend.hpp"
#include "util/locked.hpp"

// The camera side's spine: local camera listing, source sessions with their media
// buckets, the permission step, and capabilities (camera/capabilities.hpp).
namespace tarnivell::camera {

// A local camera's index as the camera library gives it: a number or a text.
using UvcDeviceIndex = platform::DeviceIndex;

// What a session stands for. Callers always get copies.
struct ResolvedSession {
    struct Uvc {
        UvcDeviceIndex index;
        friend bool operator==(const Uvc&, const Uvc&) = default;
    };
    struct Rtsp {
        std::string url;
        std::optional<contracts::AuthCredentials> auth;
        friend bool operator==(const Rtsp&, const Rtsp&) = default;
    };
    std::variant<Uvc, Rtsp> value;

    const Uvc* uvc() const { return std::get_if<Uvc>(&value); }
    const Rtsp* rtsp() const { return std::get_if<Rtsp>(&value); }
    friend bool operator==(const ResolvedSession&, const ResolvedSession&) = default;
};

struct StoredSession {
    std::string media_bucket;
    ResolvedSession resolved;
};

// Lists the local cameras: one SourceInfo per device in the library's order, ids
// "uvc:index:{}" or "uvc:string:{}", every flag true. No permission step, no cache.
[[nodiscard]] Result<std::vector<contracts::SourceInfo>> discover_uvc_sources();
[[nodiscard]] Result<std::vector<contracts::SourceInfo>> discover_uvc_sources(platform::CameraBackend& backend);

// The camera permission step without the service: asks the library when it has not
// authorised the application yet and waits up to `wait` for its answer.
[[nodiscard]] Status request_camera_permission(platform::CameraBackend& backend, std::chrono::milliseconds wait);

// The listed local camera with exactly this id, and its index.
struct ListedUvcSource {
    contracts::SourceInfo source;
    UvcDeviceIndex index;
};
[[nodiscard]] Result<ListedUvcSource> find_listed_uvc_source(platform::CameraBackend& backend,
                                                             const std::string& source_id);

// "uvc:index:{u32}" (one leading "+" allowed) or "uvc:string:{text}" (kept untrimmed).
[[nodiscard]] Result<UvcDeviceIndex> parse_uvc_source_index(std::string_view source_id);

// The nine characters a folder name may not hold become "-", then trim; "Camera" when empty.
std::string sanitize_media_bucket(std::string_view text);

// The host of an RTSP URL (after its user part, before the first "/" and ":"), sanitised.
std::string bucket_from_rtsp_url(std::string_view url);

class CameraService {
public:
    using Clock = std::function<std::uint64_t()>;  // wall-clock milliseconds since the epoch

    explicit CameraService(std::shared_ptr<platform::CameraBackend> backend, Clock clock = {},
                           std::chrono::milliseconds permission_wait = std::chrono::seconds(20));

    // With the process-wide camera backend.
    static CameraService make_default();

    [[nodiscard]] Result<contracts::SourceSession> open_uvc_source(const std::string& source_id);
    [[nodiscard]] Result<contracts::SourceSession> open_rtsp_source(
        const std::string& url, const std::optional<contracts::AuthCredentials>& auth,
        const std::optional<std::string>& source_id, const std::optional<std::string>& display_name);
    [[nodiscard]] Status close_source(const std::string& session_id);
    [[nodiscard]] Result<ResolvedSession> resolve_session(const std::string& session_id) const;
    [[nodiscard]] Result<std::string> media_bucket_for_session(const std::string& session_id) const;
    [[nodiscard]] Status ensure_uvc_runtime_ready();

    [[nodiscard]] Result<contracts::Capabilities> get_capabilities(const std::string& session_id);
    [[nodiscard]] Result<contracts::Capabilities> get_capabilities_for_source(const std::string& source_id);

    // Adds the session of a camera found in the listing.
    contracts::SourceSession add_uvc_session(const ListedUvcSource& listed);

    platform::CameraBackend& backend() { return *backend_; }
    // For a caller that lists or probes after it has let go of the camera lock.
    std::shared_ptr<platform::CameraBackend> shared_backend() const { return backend_; }
    std::chrono::milliseconds permission_wait() const { return permission_wait_; }

    // Whether the permission step has been passed; once it has, it is not asked again.
    bool uvc_runtime_ready() const { return uvc_runtime_ready_; }
    // The permission step passed without the lock (see ensure_uvc_runtime_ready below).
    void mark_uvc_runtime_ready() { uvc_runtime_ready_ = true; }

    // How many sessions are open, for tests that check a failed step leaves none behind.
    std::size_t open_session_count_for_tests() const { return sessions_.size(); }

private:
    // "{kind}-{millis}"; a millisecond already taken by a live session moves on to the
    // next free one, so a second session never replaces the first.
    std::string new_session_id(std::string_view kind) const;

    std::shared_ptr<platform::CameraBackend> backend_;
    Clock clock_;
    std::chrono::milliseconds permission_wait_;
    std::map<std::string, StoredSession> sessions_;
    bool uvc_runtime_ready_ = false;
};

using LockedCameraService = util::Locked<CameraService>;

// The same steps for callers that hold no lock (the commands, the diagnostic export):
// the camera lock is taken only to read or change the sessions and the permission
// flag, never across the permission wait or the camera library's listing, so a camera
// that is slow to answer holds no other user of the lock (among them the window's
// close_source).
[[nodiscard]] Status ensure_uvc_runtime_ready(LockedCameraService& camera);
[[nodiscard]] Result<contracts::SourceSession> open_uvc_source(LockedCameraService& camera,
                                                               const std::string& source_id);

}  // namespace tarnivell::camera
