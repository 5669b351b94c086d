// The sources commands. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/sources.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> sources_commands() {
    return {
        // The camera library's listing, the permission wait (up to 20 s) and the probes
        // (an ffprobe of up to 10 s) never run on the window's thread.
        blocking_command("list_sources", {}, &commands::list_sources),
        blocking_command("open_uvc_source", {"sourceId"}, &commands::open_uvc_source),
        async_command("open_rtsp_source", {"url", "auth", "sourceId", "displayName"}, &commands::open_rtsp_source),
        // Memory only, and the camera lock is never held across a wait.
        sync_command("close_source", {"sessionId"}, &commands::close_source),
        blocking_command("get_source_capabilities", {"sessionId"}, &commands::get_source_capabilities),
        blocking_command(
            "get_source_capabilities_for_source", {"sourceId"}, &commands::get_source_capabilities_for_source),
        // Waits about 2 s for the answers to one multicast probe; it takes no lock.
        blocking_command("discover_onvif_devices", {}, &commands::discover_onvif_devices),
    };
}

}  // namespace tarnivell::bridge
