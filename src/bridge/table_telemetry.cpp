// The telemetry commands. Add one entry per command whose handler exists; see
// command_table.hpp for the entry format. A command without an entry is
// unknown to the bridge (the shell answers "Command {} not found").
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/telemetry.hpp"
#include "diagnostics/export.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> telemetry_commands() {
    return {
        sync_command<std::string, std::optional<std::map<std::string, std::string>>>(
            "track_analytics_event",
            {"eventName", "properties"},
            [](commands::AppState& state,
               std::string event_name,
               std::optional<std::map<std::string, std::string>>
                   properties) { commands::track_analytics_event(state, event_name, std::move(properties)); }),
        sync_command<>("get_analytics_runtime_state",
                       {},
                       [](commands::AppState& state) { return commands::get_analytics_runtime_state(state); }),
        sync_command<contracts::FeedbackSubmission>(
            "submit_feedback",
            {"submission"},
            [](commands::AppState& state, contracts::FeedbackSubmission submission) {
                return commands::submit_feedback(state, submission);
            }),
        sync_command<std::string, std::string, std::string>(
            "show_local_notification",
            {"title", "body", "notificationType"},
            [](commands::AppState& state, std::string title, std::string body, std::string notification_type) {
                commands::show_local_notification(state, title, body, notification_type);
            }),
        sync_command<>("export_diagnostic_package",
                       {},
                       [](commands::AppState& state) { return diagnostics::export_diagnostic_package_impl(state); }),
    };
}

}  // namespace tarnivell::bridge
