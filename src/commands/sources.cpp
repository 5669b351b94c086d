#include "commands/sources.hpp"

#include <fmt/format.h>

#include "camera/camera_service.hpp"
#include "camera/capabilities.hpp"
#include "commands/app_state.hpp"
#include "onvif/onvif.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

namespace tarnivell::commands {

// The camera lock is held only for the service's own maps: the camera library's listing,
// the permission wait and the probes go on without it, so that what takes that lock on
// the window's thread (close_source) never waits for a camera.

Result<std::vector<contracts::SourceInfo>> list_sources(AppState& state) {
    const auto backend = state.camera.lock()->shared_backend();
    return camera::discover_uvc_sources(*backend);
}

Result<contracts::SourceSession> open_uvc_source(const std::string& source_id, AppState& state) {
    return camera::open_uvc_source(state.camera, source_id);
}

Result<contracts::SourceSession> open_rtsp_source(const std::string& url,
                                                  const std::optional<contracts::AuthCredentials>& auth,
                                                  const std::optional<std::string>& source_id,
                                                  const std::optional<std::string>& display_name, AppState& state) {
    return state.camera.lock()->open_rtsp_source(url, auth, source_id, display_name);
}

// A closed session keeps no preview: its relay's ffmpeg would otherwise run on
// with nobody to stop it.
Status close_source(const std::string& session_id, AppState& state) {
    auto closed = state.camera.lock()->close_source(session_id);
    {
        auto preview = state.preview.lock();
        if (preview->has_preview(session_id)) (void)preview->stop_preview(session_id);
    }
    return closed;
}

Result<contracts::Capabilities> get_source_capabilities(const std::string& session_id, AppState& state) {
    return camera::get_capabilities(state.camera, session_id);
}

Result<contracts::Capabilities> get_source_capabilities_for_source(const std::string& source_id, AppState& state) {
    return camera::get_capabilities_for_source(state.camera, source_id);
}

Result<std::vector<contracts::OnvifDiscoveryDevice>> discover_onvif_devices() {
    using Outcome = Result<std::vector<contracts::OnvifDiscoveryDevice>>;
    util::OneShotChannel<Outcome> channel;
    util::runtime().spawn_blocking(
        [sender = channel.sender()]() mutable { sender.send(onvif::discover_onvif_devices()); });
    // The discovery ends on its own after about 2 s; a job that dies without a
    // result closes the channel, which ends this wait at once.
    auto outcome = channel.recv_timeout_or_error(std::chrono::minutes(5));
    if (!outcome) {
        return fail(
            codes::ONVIF_DISCOVERY_FAILED,
            fmt::format("The ONVIF discovery worker stopped unexpectedly. {}",
                        outcome.error() == util::RecvError::timeout ? "the discovery job did not finish"
                                                                    : "the discovery job ended without a result"));
    }
    return std::move(*outcome);
}

}  // namespace tarnivell::commands
