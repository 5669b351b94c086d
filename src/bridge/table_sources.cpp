// The sources commands. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/sources.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> sources_commands() {
    return {
        sync_command("list_sources", {}, &commands::list_sources),
        sync_command("open_uvc_source", {"sourceId"}, &commands::open_uvc_source),
        sync_command("open_rtsp_source", {"url", "auth", "sourceId", "displayName"}, &commands::open_rtsp_source),
        sync_command("close_source", {"sessionId"}, &commands::close_source),
        sync_command("get_source_capabilities", {"sessionId"}, &commands::get_source_capabilities),
        sync_command("get_source_capabilities_for_source", {"sourceId"}, &commands::get_source_capabilities_for_source),
        async_command("discover_onvif_devices", {}, &commands::discover_onvif_devices),
    };
}

}  // namespace tarnivell::bridge
