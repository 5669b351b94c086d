#include "commands/preview.hpp"

#include "commands/app_state.hpp"
#include "util/text.hpp"

namespace tarnivell::commands {

Result<contracts::PreviewHandle> start_preview(const std::string& session_id, const contracts::PreviewOptions& options,
                                               AppState& state) {
    auto resolved = state.camera.lock()->resolve_session(session_id);
    if (!resolved) return std::unexpected(resolved.error());
    // The relay's ffmpeg is looked up between the two locks: a lookup may run
    // the tool, and four previews started together must not wait for each other's.
    std::optional<std::string> ffmpeg;
    if (resolved->rtsp() && !util::is_blank(session_id)) {
        const auto lookup = state.preview.lock()->relay_tool_lookup();
        ffmpeg = lookup();
    }
    return state.preview.lock()->start_preview(session_id, *resolved, options, ffmpeg);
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
