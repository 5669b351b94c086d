// The system commands: settings, RTSP history, workspace presets, the launch
// state, camera settings and the page's log line. See command_table.hpp for
// the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/system.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> system_commands() {
    return {
        sync_command("get_app_settings", {}, &commands::get_app_settings),
        sync_command("update_app_settings", {"patch"}, &commands::update_app_settings),
        // A change of the history waits for the credential store (D-Bus, seconds when the
        // keyring is slow); the list shares the lane so that a read sent after a change
        // reads it.
        ordered_command("history", "list_rtsp_history", {}, &commands::list_rtsp_history),
        ordered_command("history", "upsert_rtsp_history", {"entry"}, &commands::upsert_rtsp_history),
        ordered_command("history", "remove_rtsp_history", {"sourceId"}, &commands::remove_rtsp_history),
        sync_command("list_workspace_presets", {}, &commands::list_workspace_presets),
        sync_command("upsert_workspace_preset", {"preset"}, &commands::upsert_workspace_preset),
        sync_command("remove_workspace_preset", {"presetId"}, &commands::remove_workspace_preset),
        sync_command("replace_workspace_presets", {"presets"}, &commands::replace_workspace_presets),
        sync_command("consume_analytics_launch_state", {}, &commands::consume_analytics_launch_state),
        // Starts the desktop's settings and watches it for a moment.
        blocking_command("open_camera_settings", {}, &commands::open_camera_settings),
        sync_command("debug_log", {"scope", "message"}, &commands::debug_log),
    };
}

}  // namespace tarnivell::bridge
