// The library commands. Add one entry per command whose handler exists; see
// command_table.hpp for the entry format. A command without an entry is
// unknown to the bridge (the shell answers "Command {} not found").
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> library_commands() {
    return {
    };
}

}  // namespace tarnivell::bridge
