#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

enum class FileKind { regular, directory, other };

// What the file system keeps of one file.
struct FileFacts {
    FileKind kind = FileKind::other;
    std::uint64_t size_bytes = 0;
    std::chrono::system_clock::time_point modified_at;
    // None where the file system keeps no birth time.
    std::optional<std::chrono::system_clock::time_point> created_at;
};

// The facts of the file at the path, links followed; or the errno value.
std::expected<FileFacts, int> file_facts(const std::string& path);

// The path of the first entry of the folder whose name has the extension
// (after its last dot, case ignored; `extension` is given lower-case). None
// when no entry has it or the listing breaks off; the errno value when the
// folder cannot be opened.
std::expected<std::optional<std::string>, int> find_file_with_extension(const std::string& folder,
                                                                        std::string_view extension);

// How open_beneath resolves: openat2 where the kernel has it (else the walk),
// or always the walk (so tests reach it on any kernel).
enum class Resolver { automatic, walk };

// Opens `relative` (a relative path) below the folder open at `root`, without
// following any symbolic link and without leaving that folder: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or where the kernel lacks it one
// O_NOFOLLOW open per component. `flags` as for openat (O_PATH, O_DIRECTORY,
// ...; O_CLOEXEC is added). The descriptor, or the errno value: ELOOP for a
// link on the way, EXDEV for a way out of the folder.
std::expected<int, int> open_beneath(int root, const std::string& relative, int flags,
                                     Resolver resolver = Resolver::automatic);

// The path an open descriptor stands for now (from /proc/self/fd), or the errno value.
std::expected<std::string, int> path_of(int fd);

// The facts of an open file (which may be an O_PATH descriptor).
std::expected<FileFacts, int> file_facts(int fd);

// Reads the whole file an open descriptor (an O_PATH one too) stands for.
// Returns 0 or the errno value.
int read_file(int fd, std::string& out);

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

// Who may read a file written whole: the state file is the user's alone; a
// file the user takes elsewhere (the diagnostic package) gets the mode any new
// file gets (new_file_mode()).
enum class FileAccess { owner_only, new_file_mode };

// Replaces a file's content atomically: a temporary file in the same folder,
// fsync, rename over the target, so a reader finds the old file or the whole
// new one and a failed write leaves nothing behind. Returns 0 or the errno.
int replace_file_atomically(const std::string& path, std::string_view content,
                            FileAccess access = FileAccess::owner_only);

// A file already written in full under a temporary name in the target's folder.
struct WrittenFile {
    std::string path;
};

// Puts a written file in the target's place: flushed, renamed over it, and the
// folder flushed after the rename, so a crash of the machine leaves the old
// file or the whole new one, and no step after this one (a recording's note
// going) can outlive it on disk. The written file is removed on failure.
// Returns 0 or the errno.
int replace_file_atomically(const std::string& path, const WrittenFile& written);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
// Returns 0 or the errno.
int sync_folder(const std::string& folder);

// The mode a file created now with 0666 gets: 0666 less the process's umask
// (read without changing it; 022 assumed when it cannot be read).
unsigned new_file_mode();

// Copies a regular file into a new file created exclusively at `target`;
// a copy that fails is removed again. Returns 0 or the errno value.
int copy_to_new_file(const std::string& source, const std::string& target);

}  // namespace tarnivell::storage::fs
