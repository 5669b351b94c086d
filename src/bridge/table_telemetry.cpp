// The telemetry commands. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/telemetry.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> telemetry_commands() {
    return {
        sync_command("track_analytics_event", {"eventName", "properties"}, &commands::track_analytics_event),
        sync_command("get_analytics_runtime_state", {}, &commands::get_analytics_runtime_state),
        // An HTTP request, a D-Bus call with its 5 s time-out, and the export's camera
        // probes: off the window's thread.
        blocking_command("submit_feedback", {"submission"}, &commands::submit_feedback),
        blocking_command(
            "show_local_notification", {"title", "body", "notificationType"}, &commands::show_local_notification),
        blocking_command("export_diagnostic_package", {}, &commands::export_diagnostic_package),
    };
}

}  // namespace tarnivell::bridge
