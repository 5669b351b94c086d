/*
 * Creates a uniquely named folder and ties its life to one object. The path is the whole state: a
 * move hands it over and leaves the source empty, and an empty path turns removal into a no-op.
 */
#include "platform/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/process.hpp"

namespace tarnivell::platform {

Result<PrivateTempDir> PrivateTempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(codes::CAMERA_OPEN_FAILED, os_error_text(errno));
    // mkdtemp asks for 0700, but a umask may take bits away from the owner.
    ::chmod(pattern.c_str(), 0700);
    return PrivateTempDir(std::filesystem::path(std::move(pattern)));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first; once its path is overwritten nothing could remove it.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateTempDir::~PrivateTempDir() {
    remove();
}

void PrivateTempDir::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    // With an error_code, a file system failure is not thrown.
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

}  // namespace tarnivell::platform
