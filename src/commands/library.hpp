#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/media.hpp"

namespace tarnivell::commands {

struct AppState;

// "image" for a jpg, jpeg or png extension (any case), else "video".
std::string media_type_from_path(const std::string& path);

std::vector<contracts::MediaItem> list_recent_media(std::optional<std::uint64_t> limit, AppState& state);
[[nodiscard]] Status open_media(const std::string& path, AppState& state);
[[nodiscard]] Status reveal_in_finder(const std::string& path, AppState& state);
[[nodiscard]] Status delete_media(const std::string& path, AppState& state);
std::string get_media_directory_label(AppState& state);
contracts::MediaDirectoryState get_media_directory_state(AppState& state);
// None when the user cancels the chooser.
[[nodiscard]] Result<std::optional<contracts::MediaDirectoryState>> select_media_directory(AppState& state);
contracts::MediaDirectoryState reset_media_directory(AppState& state);

// Path pieces by the platform's rules (a trailing separator is ignored).
std::optional<std::string> path_file_name(const std::string& path);
std::optional<std::string> path_parent(const std::string& path);
// The text after the last dot of the file name; none without a dot or when
// the only dot opens the name.
std::optional<std::string> path_extension(const std::string& path);

}  // namespace tarnivell::commands
