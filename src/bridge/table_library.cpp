// The library commands: recent media, the media folder, file details and
// thumbnails. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/library.hpp"
#include "commands/media_info.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> library_commands() {
    using commands::AppState;
    return {
        sync_command<std::optional<std::uint64_t>>(
            "list_recent_media",
            {"limit"},
            [](AppState& s, std::optional<std::uint64_t> limit) { return commands::list_recent_media(s, limit); }),
        sync_command<std::string>(
            "open_media", {"path"}, [](AppState& s, std::string path) { return commands::open_media(s, path); }),
        sync_command<std::string>("reveal_in_finder",
                                  {"path"},
                                  [](AppState& s, std::string path) { return commands::reveal_in_finder(s, path); }),
        sync_command<std::string>(
            "delete_media", {"path"}, [](AppState& s, std::string path) { return commands::delete_media(s, path); }),
        sync_command<>(
            "get_media_directory_label", {}, [](AppState& s) { return commands::get_media_directory_label(s); }),
        sync_command<>(
            "get_media_directory_state", {}, [](AppState& s) { return commands::get_media_directory_state(s); }),
        sync_command<>("select_media_directory", {}, [](AppState& s) { return commands::select_media_directory(s); }),
        sync_command<>("reset_media_directory", {}, [](AppState& s) { return commands::reset_media_directory(s); }),
        sync_command<std::string>("get_media_file_info",
                                  {"path"},
                                  [](AppState& s, std::string path) { return commands::get_media_file_info(s, path); }),
        sync_command<std::string, std::optional<std::uint32_t>>(
            "get_media_thumbnail",
            {"path", "size"},
            [](AppState& s, std::string path, std::optional<std::uint32_t> size) {
                return commands::get_media_thumbnail(s, path, size);
            }),
    };
}

}  // namespace tarnivell::bridge
