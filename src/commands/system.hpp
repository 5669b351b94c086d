#pragma once

#include <string>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"
#include "contracts/settings.hpp"
#include "contracts/telemetry.hpp"

namespace tarnivell::commands {

struct AppState;

contracts::AppSettings get_app_settings(AppState& state);
[[nodiscard]] Result<contracts::AppSettings> update_app_settings(contracts::AppSettingsPatch patch, AppState& state);
std::vector<contracts::RtspHistoryEntry> list_rtsp_history(AppState& state);
// The history and preset changes refuse texts longer than the storage takes
// (storage/text_limits.hpp) before anything changes.
[[nodiscard]] Result<std::vector<contracts::RtspHistoryEntry>> upsert_rtsp_history(contracts::RtspHistoryEntry entry,
                                                                                   AppState& state);
std::vector<contracts::RtspHistoryEntry> remove_rtsp_history(const std::string& source_id, AppState& state);
std::vector<contracts::WorkspacePreset> list_workspace_presets(AppState& state);
[[nodiscard]] Result<std::vector<contracts::WorkspacePreset>> upsert_workspace_preset(contracts::WorkspacePreset preset,
                                                                                      AppState& state);
std::vector<contracts::WorkspacePreset> remove_workspace_preset(const std::string& preset_id, AppState& state);
[[nodiscard]] Result<std::vector<contracts::WorkspacePreset>> replace_workspace_presets(
    std::vector<contracts::WorkspacePreset> presets, AppState& state);
contracts::AnalyticsLaunchState consume_analytics_launch_state(AppState& state);
// Opens the system's camera privacy settings with the desktop tools the
// storage service was given.
[[nodiscard]] Status open_camera_settings(AppState& state);
// One line "[frontend:{scope}] {message}" on standard error.
void debug_log(const std::string& scope, const std::string& message);

}  // namespace tarnivell::commands
