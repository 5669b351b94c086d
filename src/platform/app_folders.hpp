#pragma once

#include <filesystem>

namespace tarnivell::platform {

// Where the application keeps its files on this platform.
struct AppFolders {
    std::filesystem::path base;                 // the user's home folder
    std::filesystem::path application_support;  // holds the state file and the feedback queue
    std::filesystem::path default_media;        // captures go here unless the user chose a folder
};

// From the process environment: the base folder is HOME exactly as set (an
// empty value makes every path relative), else the current folder, else ".".
// Application data lives in $XDG_DATA_HOME/Tarnivell when that is an absolute
// path, else in <base>/.local/share/Tarnivell; media in <base>/Pictures/Tarnivell.
AppFolders app_folders_from_environment();

}  // namespace tarnivell::platform
