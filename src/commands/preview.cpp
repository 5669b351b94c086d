#include "commands/preview.hpp"

#include "commands/app_state.hpp"

namespace tarnivell::commands {

Result<contracts::PreviewHandle> start_preview(const std::string& session_id, const contracts::PreviewOptions& options,
                                               AppState& state) {
    auto resolved = state.camera.lock()->resolve_session(session_id);
    if (!resolved) return std::unexpected(resolved.error());
    return state.preview.lock()->start_preview(session_id, *resolved, options);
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
