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
        // They run the desktop's tools (gio, the file manager over D-Bus).
        blocking_command("open_media", {"path"}, &commands::open_media),
        blocking_command("reveal_in_finder", {"path"}, &commands::reveal_in_finder),
        sync_command("delete_media", {"path"}, &commands::delete_media),
        // The chooser stays open until the user answers it: off the window's thread, and the
        // folder's other commands in one lane with it, so a read sent after a choice reads
        // what was chosen. A choice asked for while the chooser is open gets its answer
        // rather than a second window.
        ordered_command("media folder", "get_media_directory_label", {}, &commands::get_media_directory_label),
        ordered_command("media folder", "get_media_directory_state", {}, &commands::get_media_directory_state),
        joined_command("media folder", "select_media_directory", {}, &commands::select_media_directory),
        ordered_command("media folder", "reset_media_directory", {}, &commands::reset_media_directory),
        // They read whole files and run ffprobe or ffmpeg: never on the thread that delivers calls.
        blocking_command("get_media_file_info", {"path"}, &commands::get_media_file_info),
        blocking_command("get_media_thumbnail", {"path", "size"}, &commands::get_media_thumbnail),
    };
}

}  // namespace tarnivell::bridge
