#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace tarnivell::app {

// One process owns a data folder at a time: two that recover, store and save
// the state file together lose each other's entries. The lock is advisory
// (flock on a file in the folder), held for the process's life and released by
// the kernel however the process ends, so a crash never leaves it taken.
struct LockRefused {
    bool held_by_another = false;  // else the lock file could not be opened
    std::string message;
    std::string ok_label = "OK";  // the dialog's button, in the message's language
};

// The folder is made if missing; nothing else is written. Refused with the
// plain line a second start prints when another process holds the folder.
[[nodiscard]] std::expected<platform::Fd, LockRefused> lock_data_folder(
    const std::filesystem::path& application_support);

// The message of a second start, in the language the stored settings name
// ("system" follows the desktop's). The state file is only read.
LockRefused already_running(const std::filesystem::path& application_support);

}  // namespace tarnivell::app
