/*
 * Builds three folder paths from HOME and XDG_DATA_HOME and neither creates nor checks them, so a
 * caller must expect folders that do not exist yet.
 */
#include "platform/app_folders.hpp"

#include <cstdlib>
#include <system_error>

namespace tarnivell::platform {

AppFolders app_folders_from_environment() {
    namespace fs = std::filesystem;
    AppFolders folders;
    if (const char* home = std::getenv("HOME"); home != nullptr) {
        folders.base = home;
    } else {
        // The error_code overload keeps a deleted working directory from throwing.
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        folders.base = ec ? fs::path(".") : cwd;
    }
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty value fails this test too and takes the fallback.
    if (xdg != nullptr && xdg[0] == '/') {
        folders.application_support = fs::path(xdg) / "Tarnivell";
    } else {
        folders.application_support = folders.base / ".local" / "share" / "Tarnivell";
    }
    folders.default_media = folders.base / "Pictures" / "Tarnivell";
    return folders;
}

}  // namespace tarnivell::platform
