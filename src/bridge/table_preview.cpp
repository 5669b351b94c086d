// The preview commands. Add one entry per command whose handler exists; see
// command_table.hpp for the entry format. A command without an entry is
// unknown to the bridge (the shell answers "Command {} not found").
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/preview.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> preview_commands() {
    using contracts::PreviewMode;
    using contracts::PreviewOptions;
    return {
        async_command<std::string, PreviewOptions>(
            "start_preview",
            {"sessionId", "options"},
            [](commands::AppState& state, std::string session_id, PreviewOptions options) {
                return commands::start_preview(session_id, options, state);
            }),
        sync_command<std::string>("stop_preview",
                                  {"sessionId"},
                                  [](commands::AppState& state, std::string session_id) {
                                      return commands::stop_preview(session_id, state);
                                  }),
        sync_command<std::string, PreviewMode>("set_preview_mode",
                                               {"sessionId", "mode"},
                                               [](commands::AppState& state, std::string session_id, PreviewMode mode) {
                                                   return commands::set_preview_mode(session_id, mode, state);
                                               }),
        sync_command<std::string, bool>("set_mirror",
                                        {"sessionId", "enabled"},
                                        [](commands::AppState& state, std::string session_id, bool enabled) {
                                            return commands::set_mirror(session_id, enabled, state);
                                        }),
        sync_command<std::string>("capture_preview_frame",
                                  {"sessionId"},
                                  [](commands::AppState& state, std::string session_id) {
                                      return commands::capture_preview_frame(session_id, state);
                                  }),
    };
}

}  // namespace tarnivell::bridge
