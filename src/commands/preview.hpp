#pragma once

#include <string>

#include "contracts/app_error.hpp"
#include "contracts/source.hpp"

namespace tarnivell::commands {

struct AppState;

// The preview commands: resolve the session under the camera lock, release it,
// then call the preview service under the preview lock (capture_preview_frame
// under no lock at all).
[[nodiscard]] Result<contracts::PreviewHandle> start_preview(const std::string& session_id,
                                                             const contracts::PreviewOptions& options, AppState& state);
[[nodiscard]] Status stop_preview(const std::string& session_id, AppState& state);
[[nodiscard]] Status set_preview_mode(const std::string& session_id, contracts::PreviewMode mode, AppState& state);
[[nodiscard]] Status set_mirror(const std::string& session_id, bool enabled, AppState& state);
[[nodiscard]] Result<std::string> capture_preview_frame(const std::string& session_id, AppState& state);

}  // namespace tarnivell::commands
