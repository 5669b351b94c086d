// The preview commands. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/preview.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> preview_commands() {
    return {
        async_command("start_preview", {"sessionId", "options"}, &commands::start_preview),
        // The preview lock is held only for its maps and the relay child's start or kill.
        sync_command("stop_preview", {"sessionId"}, &commands::stop_preview),
        sync_command("set_preview_mode", {"sessionId", "mode"}, &commands::set_preview_mode),
        sync_command("set_mirror", {"sessionId", "enabled"}, &commands::set_mirror),
        // A frame takes up to 6 s from a local camera, 10 s from an RTSP one.
        blocking_command("capture_preview_frame", {"sessionId"}, &commands::capture_preview_frame),
    };
}

}  // namespace tarnivell::bridge
