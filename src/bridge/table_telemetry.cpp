// The telemetry commands. Add one entry per command whose handler exists; see
// command_table.hpp for the entry format. A command without an entry is
// unknown to the bridge (the shell answers "Command {} not found").
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/telemetry.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> telemetry_commands() {
    return {
        sync_command<>("get_analytics_runtime_state", {},
                       [](commands::AppState& state) { return commands::get_analytics_runtime_state(state); }),
    };
}

}  // namespace tarnivell::bridge
