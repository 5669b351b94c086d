// The sources commands. Add one entry per command whose handler exists; see
// command_table.hpp for the entry format. A command without an entry is
// unknown to the bridge (the shell answers "Command {} not found").
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/sources.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> sources_commands() {
    using contracts::AuthCredentials;
    using opt_text = std::optional<std::string>;
    return {
        sync_command<>("list_sources", {}, [](commands::AppState& state) { return commands::list_sources(state); }),
        sync_command<std::string>("open_uvc_source",
                                  {"sourceId"},
                                  [](commands::AppState& state, std::string source_id) {
                                      return commands::open_uvc_source(source_id, state);
                                  }),
        sync_command<std::string, std::optional<AuthCredentials>, opt_text, opt_text>(
            "open_rtsp_source",
            {"url", "auth", "sourceId", "displayName"},
            [](commands::AppState& state,
               std::string url,
               std::optional<AuthCredentials>
                   auth,
               opt_text source_id,
               opt_text display_name) {
                return commands::open_rtsp_source(url, auth, source_id, display_name, state);
            }),
        sync_command<std::string>("close_source",
                                  {"sessionId"},
                                  [](commands::AppState& state, std::string session_id) {
                                      return commands::close_source(session_id, state);
                                  }),
        sync_command<std::string>("get_source_capabilities",
                                  {"sessionId"},
                                  [](commands::AppState& state, std::string session_id) {
                                      return commands::get_source_capabilities(session_id, state);
                                  }),
        sync_command<std::string>("get_source_capabilities_for_source",
                                  {"sourceId"},
                                  [](commands::AppState& state, std::string source_id) {
                                      return commands::get_source_capabilities_for_source(source_id, state);
                                  }),
        async_command<>(
            "discover_onvif_devices", {}, [](commands::AppState&) { return commands::discover_onvif_devices(); }),
    };
}

}  // namespace tarnivell::bridge
