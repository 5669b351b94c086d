/*
 * Turns source ids and RTSP addresses into sessions held in memory, and answers later lookups by
 * session id. A local camera is opened in a fixed order: the permission step, a fresh listing, the
 * match on the id, then the stored session. An RTSP source is only checked as text and stored;
 * nothing is contacted. The session map and the permission flag are the state the steps share. The
 * two functions at the end run the local steps for callers without the lock and use the same
 * `add_uvc_session` to store the result.
 */
#include "camera/camera_service.hpp"

#include <fmt/format.h>

#include "camera/camera_errors.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "storage/media_files.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::camera {

namespace {

// One message for an id that was closed earlier and for one that never existed; the lookups cannot
// tell these apart.
constexpr std::string_view kSessionLost = "The requested source session no longer exists.";

// The inverse of `parse_uvc_source_index`: number 2 gives "uvc:index:2" and text "cam-a" gives
// "uvc:string:cam-a". Both must change together, because an opened id is matched against these
// texts and then parsed back.
std::string source_id_of(const UvcDeviceIndex& index) {
    if (const auto* number = std::get_if<std::uint32_t>(&index)) return fmt::format("uvc:index:{}", *number);
    return "uvc:string:" + std::get<std::string>(index);
}

}  // namespace

Result<std::vector<contracts::SourceInfo>> discover_uvc_sources(platform::CameraBackend& backend) {
    auto devices = backend.list_devices();
    if (!devices)
        return std::unexpected(map_camera_error("Unable to enumerate local camera devices.", devices.error()));
    std::vector<contracts::SourceInfo> out;
    out.reserve(devices->size());
    for (const auto& device : *devices) {
        out.push_back(contracts::SourceInfo{
            source_id_of(device.index), contracts::SourceType::uvc, device.name, true, true, true, true});
    }
    return out;
}

Result<std::vector<contracts::SourceInfo>> discover_uvc_sources() {
    return discover_uvc_sources(*platform::default_camera_backend());
}

Result<UvcDeviceIndex> parse_uvc_source_index(std::string_view id) {
    // The prefix is 10 characters long, so `substr(10)` stays in range even for a bare
    // "uvc:index:", which hands an empty text to the number parser.
    if (id.size() > 9 && id.starts_with("uvc:index:")) {
        auto number = util::parse_u32(id.substr(10), util::LeadingPlus::allowed);
        if (!number)
            return fail(codes::CAMERA_OPEN_FAILED, "The selected numeric camera source identifier is invalid.");
        return UvcDeviceIndex(*number);
    }
    if (id.size() >= 11 && id.starts_with("uvc:string:")) {
        const auto rest = id.substr(11);
        // Blank text is refused, but other text keeps its outer spaces, since it has to equal the
        // index the camera library gave.
        if (util::is_blank(rest)) {
            return fail(codes::CAMERA_OPEN_FAILED, "The selected string camera source identifier is invalid.");
        }
        return UvcDeviceIndex(std::string(rest));
    }
    // Must follow the two known forms: it catches the rest of the "uvc:" ids, such as "uvc:0", and
    // gives them their own message.
    if (id.size() >= 4 && id.starts_with("uvc:")) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "The selected camera source identifier uses an unsupported legacy format.");
    }
    return fail(codes::CAMERA_OPEN_FAILED, "Only local UVC sources can be opened in the current pipeline.");
}

std::string sanitize_media_bucket(std::string_view text) {
    // Replacing comes before trimming, so a name made only of forbidden characters ends as dashes;
    // "Camera" is left for empty or blank names.
    const std::string replaced = storage::sanitize_bucket_chars(text);
    const auto trimmed = util::trim(replaced);
    return trimmed.empty() ? std::string("Camera") : std::string(trimmed);
}

std::string bucket_from_rtsp_url(std::string_view url) {
    std::string_view rest = url;
    if (rest.starts_with("rtsp://")) rest.remove_prefix(7);
    // The user part goes first because it may hold a colon. "user:pw@cam:554/live" becomes
    // "cam:554/live", then "cam:554", then "cam"; cutting at the colon first would leave "user" as
    // the folder name.
    if (const auto at = rtsp_error::userinfo_end(rest); at != std::string_view::npos) rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find('/'));
    rest = rest.substr(0, rest.find(':'));
    return sanitize_media_bucket(util::trim(rest));
}

CameraService::CameraService(std::shared_ptr<platform::CameraBackend> backend, Clock clock,
                             std::chrono::milliseconds permission_wait)
    : backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : Clock([] { return util::now_millis(); })),
      permission_wait_(permission_wait) {}

CameraService CameraService::make_default() {
    return CameraService(platform::default_camera_backend());
}

std::string CameraService::new_session_id(std::string_view kind) const {
    std::uint64_t millis = clock_();
    // With "uvc-1000" taken, the next id is "uvc-1001". The id is not reserved, so the caller must
    // store the session before the service can be used by another thread.
    std::string id = fmt::format("{}-{}", kind, millis);
    while (sessions_.contains(id)) id = fmt::format("{}-{}", kind, ++millis);
    return id;
}

Status request_camera_permission(platform::CameraBackend& backend, std::chrono::milliseconds wait) {
    if (backend.authorized()) {
        log::write("[camera] camera permission already authorized");
        return {};
    }
    log::write("[camera] requesting camera permission through the camera library initialisation routine");
    util::OneShotChannel<bool> channel;
    // The lambda holds its own copy of the channel, so an answer that comes after the wait has
    // ended still finds a channel to send into.
    backend.request_permission([channel](bool granted) { (void)channel.send(granted); });
    auto answer = channel.recv_timeout(wait);
    // No answer in time and a refusal carry the same error code; only the message tells them
    // apart.
    if (!answer) {
        return fail(codes::CAMERA_PERMISSION_DENIED,
                    "Camera access request did not complete. Allow Tarnivell to access the camera in the system "
                    "settings, or add your user to the video group, then retry.");
    }
    if (!*answer) {
        return fail(codes::CAMERA_PERMISSION_DENIED,
                    "Camera access was denied. Allow Tarnivell to access the camera in the system settings, or add "
                    "your user to the video group, then retry.");
    }
    log::write("[camera] camera permission granted");
    return {};
}

Status CameraService::ensure_uvc_runtime_ready() {
    if (uvc_runtime_ready_) return {};
    if (auto granted = request_camera_permission(*backend_, permission_wait_); !granted) return granted;
    // Set only after a grant, so a refused or unanswered request is made again at the next call.
    uvc_runtime_ready_ = true;
    return {};
}

Result<ListedUvcSource> find_listed_uvc_source(platform::CameraBackend& backend, const std::string& source_id) {
    auto listed = discover_uvc_sources(backend);
    if (!listed) return std::unexpected(listed.error());
    // Points into `listed`, which must stay alive and unchanged until the return copies the entry.
    // With duplicate ids the first one listed wins.
    const contracts::SourceInfo* found = nullptr;
    for (const auto& source : *listed) {
        if (source.id == source_id) {
            found = &source;
            break;
        }
    }
    if (!found) return fail(codes::CAMERA_OPEN_FAILED, "The selected camera source is no longer available.");
    auto index = parse_uvc_source_index(source_id);
    if (!index) return std::unexpected(index.error());
    return ListedUvcSource{*found, std::move(*index)};
}

contracts::SourceSession CameraService::add_uvc_session(const ListedUvcSource& listed) {
    log::write(fmt::format("[camera] opening local camera {} {}",
                           log::kv("source_id", listed.source.id),
                           log::kv("resolved_index", platform::index_text(listed.index))));
    // Only a record is made here; the device itself is not opened. The bucket comes from the
    // camera's listed name.
    const std::string session_id = new_session_id("uvc");
    sessions_.insert_or_assign(
        session_id,
        StoredSession{sanitize_media_bucket(listed.source.name), ResolvedSession{ResolvedSession::Uvc{listed.index}}});
    return contracts::SourceSession{session_id, listed.source.id, contracts::SourceType::uvc};
}

Result<contracts::SourceSession> CameraService::open_uvc_source(const std::string& source_id) {
    // Checked before the permission step, so a request without an id never prompts for access.
    if (util::is_blank(source_id))
        return fail(codes::CAMERA_OPEN_FAILED, "sourceId is required to open a UVC session.");
    if (auto ready = ensure_uvc_runtime_ready(); !ready) return std::unexpected(ready.error());
    auto listed = find_listed_uvc_source(*backend_, source_id);
    if (!listed) return std::unexpected(listed.error());
    return add_uvc_session(*listed);
}

Result<contracts::SourceSession> CameraService::open_rtsp_source(const std::string& url,
                                                                 const std::optional<contracts::AuthCredentials>& auth,
                                                                 const std::optional<std::string>& source_id,
                                                                 const std::optional<std::string>& display_name) {
    if (url.size() < 7 || !url.starts_with("rtsp://")) {
        return fail(codes::RTSP_TIMEOUT, "RTSP URLs must start with rtsp:// in the current scaffold.");
    }
    // Credentials can arrive inside the address or beside it, so both go into the check. It runs
    // before anything is stored, and a refusal leaves no session behind.
    if (auto fits = rtsp_error::check_userinfo_length(
            url, auth ? auth->username : std::nullopt, auth ? auth->password : std::nullopt);
        !fits) {
        return std::unexpected(fits.error());
    }
    const std::string session_id = new_session_id("rtsp");
    // The bucket names the media's folder and goes into the state file with every
    // snapshot and recording: an address given as the name loses its user part there too.
    std::string bucket = display_name && !util::is_blank(*display_name)
                             ? sanitize_media_bucket(rtsp_error::split_rtsp_userinfo(*display_name).url)
                             : bucket_from_rtsp_url(url);
    // The session keeps the address and credentials as given, since a later probe needs them to
    // log in; only the bucket and the answered id are stripped.
    sessions_.insert_or_assign(session_id,
                               StoredSession{std::move(bucket), ResolvedSession{ResolvedSession::Rtsp{url, auth}}});
    // The id goes back to the page and into the history: an address in it
    // (the URL itself when none is given) loses its user part, as stored URLs do.
    std::string answered_id = rtsp_error::split_rtsp_userinfo(source_id.value_or(url)).url;
    return contracts::SourceSession{session_id, std::move(answered_id), contracts::SourceType::rtsp};
}

Status CameraService::close_source(const std::string& session_id) {
    // Closing the same id twice fails the second time, because nothing is left to erase.
    if (sessions_.erase(session_id) == 0) return fail(codes::CAMERA_DEVICE_LOST, std::string(kSessionLost));
    return {};
}

Result<ResolvedSession> CameraService::resolve_session(const std::string& session_id) const {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return fail(codes::CAMERA_DEVICE_LOST, std::string(kSessionLost));
    return it->second.resolved;
}

Result<std::string> CameraService::media_bucket_for_session(const std::string& session_id) const {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return fail(codes::CAMERA_DEVICE_LOST, std::string(kSessionLost));
    return it->second.media_bucket;
}

Status ensure_uvc_runtime_ready(LockedCameraService& camera) {
    std::shared_ptr<platform::CameraBackend> backend;
    std::chrono::milliseconds wait{};
    {
        auto service = camera.lock();
        if (service->uvc_runtime_ready()) return {};
        // The shared pointer keeps the backend alive once the lock is released for the wait.
        backend = service->shared_backend();
        wait = service->permission_wait();
    }
    if (auto granted = request_camera_permission(*backend, wait); !granted) return granted;
    // Two callers may both have seen the flag unset and both asked; setting it twice changes
    // nothing.
    camera.lock()->mark_uvc_runtime_ready();
    return {};
}

Result<contracts::SourceSession> open_uvc_source(LockedCameraService& camera, const std::string& source_id) {
    if (util::is_blank(source_id))
        return fail(codes::CAMERA_OPEN_FAILED, "sourceId is required to open a UVC session.");
    if (auto ready = ensure_uvc_runtime_ready(camera); !ready) return std::unexpected(ready.error());
    // Copied out first: a guard made within the call's expression would be held through it.
    const auto backend = camera.lock()->shared_backend();
    auto listed = find_listed_uvc_source(*backend, source_id);
    if (!listed) return std::unexpected(listed.error());
    // The guard lives to the end of this statement, so choosing the free id and storing the
    // session happen under one hold of the lock.
    return camera.lock()->add_uvc_session(*listed);
}

}  // namespace tarnivell::camera
