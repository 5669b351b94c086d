#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "contracts/app_error.hpp"

// Thin wrappers over the file-system calls the storage module makes. Paths are
// byte strings as the page sent them; a path holding a NUL byte is refused
// with EINVAL instead of being cut short on its way to the system.
namespace tarnivell::storage::fs {

// The operating system's text for an errno value.
std::string os_error_text(int err);

bool has_nul(const std::string& path);

// Whether metadata can be read at the path, links followed (a dangling link
// counts as missing).
bool metadata_readable(const std::string& path);

// Creates the folder with every missing parent (mode 0777 before the umask);
// an existing folder is success. Returns 0 or the errno value.
int create_directories(const std::string& path);

// The parent folder of a path ("" when it has none).
std::string parent_of(const std::string& path);

// The last component of a path ("" when it has none).
std::string file_name_of(const std::string& path);

std::string join(const std::string& folder, const std::string& name);

// Writes all bytes to an open descriptor. Returns 0 or the errno value.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Reads the whole file (links followed). Returns 0 or the errno value.
int read_file(const std::string& path, std::string& out);

// Creates or replaces a regular file with the bytes; refuses to follow a link
// at the path. Returns 0 or the errno value.
int write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Replaces a file's content atomically: a temporary file in the same folder,
// fsync, rename over the target. Returns 0 or the errno.
int replace_file_atomically(const std::string& path, std::string_view content);

// Copies a regular file into a new file created exclusively at `target`;
// a copy that fails is removed again. Returns 0 or the errno value.
int copy_to_new_file(const std::string& source, const std::string& target);

}  // namespace tarnivell::storage::fs
