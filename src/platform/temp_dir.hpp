#pragma once

#include <filesystem>
#include <string_view>

#include "contracts/app_error.hpp"

namespace tarnivell::platform {

// A private folder (mode 0700, an unpredictable name from mkdtemp) that is
// removed with everything in it when its owner lets go of it. Movable, never
// copied: exactly one owner removes it.
class PrivateTempDir {
public:
    // Makes `<parent>/<prefix>XXXXXX`. The error's message is the operating
    // system's error text.
    [[nodiscard]] static Result<PrivateTempDir> create(const std::filesystem::path& parent, std::string_view prefix);

    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    const std::filesystem::path& path() const { return path_; }
    // Lets go of the folder without removing it (it holds what must not be lost).
    void release() noexcept { path_.clear(); }

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;  // empty once moved from
};

}  // namespace tarnivell::platform
