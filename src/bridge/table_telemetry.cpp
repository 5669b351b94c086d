// The telemetry commands. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/telemetry.hpp"
#include "diagnostics/export.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> telemetry_commands() {
    return {
        sync_command("track_analytics_event", {"eventName", "properties"}, &commands::track_analytics_event),
        sync_command("get_analytics_runtime_state", {}, &commands::get_analytics_runtime_state),
        sync_command("submit_feedback", {"submission"}, &commands::submit_feedback),
        sync_command(
            "show_local_notification", {"title", "body", "notificationType"}, &commands::show_local_notification),
        sync_command("export_diagnostic_package", {}, &diagnostics::export_diagnostic_package_impl),
    };
}

}  // namespace tarnivell::bridge
