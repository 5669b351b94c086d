// The system commands: settings, RTSP history, workspace presets, the launch
// state, camera settings and the page's log line. See command_table.hpp for
// the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/system.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> system_commands() {
    using commands::AppState;
    using contracts::AppSettingsPatch;
    using contracts::RtspHistoryEntry;
    using contracts::WorkspacePreset;
    return {
        sync_command<>("get_app_settings", {}, [](AppState& s) { return commands::get_app_settings(s); }),
        sync_command<AppSettingsPatch>(
            "update_app_settings",
            {"patch"},
            [](AppState& s, AppSettingsPatch patch) { return commands::update_app_settings(s, std::move(patch)); }),
        sync_command<>("list_rtsp_history", {}, [](AppState& s) { return commands::list_rtsp_history(s); }),
        sync_command<RtspHistoryEntry>(
            "upsert_rtsp_history",
            {"entry"},
            [](AppState& s, RtspHistoryEntry entry) { return commands::upsert_rtsp_history(s, std::move(entry)); }),
        sync_command<std::string>(
            "remove_rtsp_history",
            {"sourceId"},
            [](AppState& s, std::string source_id) { return commands::remove_rtsp_history(s, source_id); }),
        sync_command<>("list_workspace_presets", {}, [](AppState& s) { return commands::list_workspace_presets(s); }),
        sync_command<WorkspacePreset>("upsert_workspace_preset",
                                      {"preset"},
                                      [](AppState& s, WorkspacePreset preset) {
                                          return commands::upsert_workspace_preset(s, std::move(preset));
                                      }),
        sync_command<std::string>(
            "remove_workspace_preset",
            {"presetId"},
            [](AppState& s, std::string preset_id) { return commands::remove_workspace_preset(s, preset_id); }),
        sync_command<std::vector<WorkspacePreset>>("replace_workspace_presets",
                                                   {"presets"},
                                                   [](AppState& s, std::vector<WorkspacePreset> presets) {
                                                       return commands::replace_workspace_presets(s,
                                                                                                  std::move(presets));
                                                   }),
        sync_command<>("consume_analytics_launch_state",
                       {},
                       [](AppState& s) { return commands::consume_analytics_launch_state(s); }),
        sync_command<>("open_camera_settings", {}, [](AppState&) { return commands::open_camera_settings(); }),
        sync_command<std::string, std::string>(
            "debug_log",
            {"scope", "message"},
            [](AppState&, std::string scope, std::string message) { commands::debug_log(scope, message); }),
    };
}

}  // namespace tarnivell::bridge
