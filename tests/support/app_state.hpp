#pragma once

// The application's services as start-up builds them, but with every file they
// keep inside one test folder: an AppState built on FolderServices reads no HOME
// or XDG_DATA_HOME, so a test needs not change (nor restore) the process's
// environment to keep the caller's home untouched.
#include <filesystem>
#include <memory>
#include <utility>

#include "commands/app_state.hpp"
#include "platform/app_folders.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop.hpp"
#include "platform/media_tools.hpp"
#include "recorder/recorder_service.hpp"
#include "recorder/unstored.hpp"
#include "storage/storage_service.hpp"

namespace tarnivell::test {

// The folders start-up would take from a HOME of `home`.
inline platform::AppFolders app_folders_in(const std::filesystem::path& home) {
    return {home, home / ".local/share/Tarnivell", home / "Pictures/Tarnivell"};
}

// What StorageService::make_default() builds over the folders in `home`, but
// for the executable's path (the install channel then reads as unknown).
inline storage::StorageDependencies storage_dependencies_in(const std::filesystem::path& home) {
    storage::StorageDependencies deps;
    deps.folders = app_folders_in(home);
    deps.credentials = platform::make_default_credential_store();
    deps.desktop = std::make_shared<platform::LinuxDesktopTools>();
    deps.media_tools = std::make_shared<platform::LinuxMediaTools>();
    return deps;
}

// Each service as make_default() builds it; the storage and the recorder keep
// their files in `home`. Tests derive from it to replace one more service.
struct FolderServices : commands::DefaultServices {
    std::filesystem::path home;

    explicit FolderServices(std::filesystem::path folder) : home(std::move(folder)) {}

    storage::StorageService storage() const { return storage::StorageService(storage_dependencies_in(home)); }
    recorder::RecorderService recorder() const {
        recorder::RecorderService::Options options;
        options.recordings_dir = recorder::unstored_recordings_folder(app_folders_in(home).application_support);
        return recorder::RecorderService(std::move(options));
    }
};

}  // namespace tarnivell::test
