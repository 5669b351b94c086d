#include "commands/preview.hpp"

#include "camera/preview_frames.hpp"
#include "commands/app_state.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/text.hpp"

namespace tarnivell::commands {

Result<contracts::PreviewHandle> start_preview(const std::string& session_id, const contracts::PreviewOptions& options,
                                               AppState& state) {
    auto resolved = state.camera.lock()->resolve_session(session_id);
    if (!resolved) return std::unexpected(resolved.error());
    // What can wait runs between the locks: the window's stop_preview, set_mirror and
    // set_preview_mode take the preview lock, and previews started together must not
    // wait for each other's. A local camera's first frame takes up to seconds; the
    // relay's ffmpeg lookup, and the first check of its time-out flag, run the tool.
    if (const auto* uvc = resolved->uvc(); uvc != nullptr && !util::is_blank(session_id)) {
        auto frame = camera::capture_first_frame(uvc->index);
        if (!frame) return std::unexpected(frame.error());
        return state.preview.lock()->start_first_frame_preview(session_id, std::move(*frame));
    }
    std::optional<std::string> ffmpeg;
    if (resolved->rtsp() && !util::is_blank(session_id)) {
        const auto lookup = state.preview.lock()->relay_tool_lookup();
        ffmpeg = lookup();
        if (ffmpeg) (void)rtsp_error::long_run_timeout_flag(*ffmpeg);
    }
    auto handle = state.preview.lock()->start_preview(session_id, *resolved, options, ffmpeg);
    // A close that came while the relay started found no preview to stop.
    if (handle) {
        if (auto still = state.camera.lock()->resolve_session(session_id); !still) {
            (void)state.preview.lock()->stop_preview(session_id);
            return std::unexpected(still.error());
        }
    }
    return handle;
}

Status stop_preview(const std::string& session_id, AppState& state) {
    return state.preview.lock()->stop_preview(session_id);
}

Status set_preview_mode(const std::string& session_id, contracts::PreviewMode mode, AppState& state) {
    return state.preview.lock()->set_preview_mode(session_id, mode);
}

Status set_mirror(const std::string& session_id, bool enabled, AppState& state) {
    return state.preview.lock()->set_mirror(session_id, enabled);
}

Result<std::string> capture_preview_frame(const std::string& session_id, AppState& state) {
    auto resolved = state.camera.lock()->resolve_session(session_id);
    if (!resolved) return std::unexpected(resolved.error());
    return preview::PreviewService::capture_preview_frame(session_id, *resolved);
}

}  // namespace tarnivell::commands
