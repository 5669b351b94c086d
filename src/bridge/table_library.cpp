// The library commands: recent media, the media folder, file details and
// thumbnails. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/library.hpp"
#include "commands/media_info.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> library_commands() {
    return {
        sync_command("list_recent_media", {"limit"}, &commands::list_recent_media),
        sync_command("open_media", {"path"}, &commands::open_media),
        sync_command("reveal_in_finder", {"path"}, &commands::reveal_in_finder),
        sync_command("delete_media", {"path"}, &commands::delete_media),
        sync_command("get_media_directory_label", {}, &commands::get_media_directory_label),
        sync_command("get_media_directory_state", {}, &commands::get_media_directory_state),
        sync_command("select_media_directory", {}, &commands::select_media_directory),
        sync_command("reset_media_directory", {}, &commands::reset_media_directory),
        // They read whole files and run ffprobe or ffmpeg: never on the thread that delivers calls.
        blocking_command("get_media_file_info", {"path"}, &commands::get_media_file_info),
        blocking_command("get_media_thumbnail", {"path", "size"}, &commands::get_media_thumbnail),
    };
}

}  // namespace tarnivell::bridge
