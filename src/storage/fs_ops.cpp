/*
 * Wraps the Linux file calls behind functions that hand failures back as errno values, or as false
 * for the plain checks. Descriptors opened for a single operation are closed before it returns;
 * open_beneath gives its descriptor to the caller, who must close it. Reads and facts by
 * descriptor work through the descriptor or its /proc/self/fd entry, so the original path is not
 * looked up again. The replacing functions build on write_all, parent_of and join, and order their
 * flush and rename steps so that a crash leaves a whole file.
 */
#include "storage/fs_ops.hpp"

#include "platform/process.hpp"
#include "storage/text.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <system_error>
#include <vector>

namespace tarnivell::storage::fs {

std::string os_error_text(int err) {
    return platform::os_error_text(err);
}

bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

bool metadata_readable(const std::string& path) {
    if (path.empty() || has_nul(path)) return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

std::chrono::system_clock::time_point time_of(const struct statx_timestamp& t) {
    // Seconds may be negative while nanoseconds count forward: -1 s and 500000000 ns is half a
    // second before the epoch.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

FileKind kind_of(std::uint16_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    return FileKind::other;
}

// Serves both file_facts overloads: a path goes with AT_FDCWD, an open descriptor with an empty
// path and AT_EMPTY_PATH.
std::expected<FileFacts, int> facts_at(int dir, const char* path, int flags) {
    struct statx sx{};
    if (::statx(dir, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::unexpected(errno);
    FileFacts facts;
    facts.kind = kind_of(sx.stx_mode);
    facts.size_bytes = sx.stx_size;
    facts.modified_at = time_of(sx.stx_mtime);
    // The mask says which fields the file system filled in; without this test a missing birth time
    // would read as 1970.
    if (sx.stx_mask & STATX_BTIME) facts.created_at = time_of(sx.stx_btime);
    return facts;
}

// One O_NOFOLLOW open per component: ".." is a way out, a link (which
// O_PATH | O_NOFOLLOW opens as itself) is refused.
std::expected<int, int> walk_beneath(int root, const std::string& relative, int flags) {
    // Splits the path before anything is opened, dropping empty parts and ".": "a//./b" gives a
    // and b. Any ".." ends the walk with EXDEV, even in "a/../b", which would stay inside.
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relative.size();) {
        // A missing slash gives npos, which min turns into the end of the string; start then
        // passes the size and the loop ends.
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        std::string part = relative.substr(start, slash - start);
        if (part == "..") return std::unexpected(EXDEV);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    // The walk closes its current folder at each step, so it starts from a duplicate and the
    // caller's root stays open.
    int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return std::unexpected(errno);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int next = ::openat(current, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because the close below may overwrite errno.
        const int err = errno;
        ::close(current);
        if (next < 0) return std::unexpected(err);
        struct stat st{};
        int refusal = 0;
        if (::fstat(next, &st) != 0) {
            refusal = errno;
        } else if (S_ISLNK(st.st_mode)) {
            // O_PATH with O_NOFOLLOW opens a link successfully, so the refusal has to come from
            // its type.
            refusal = ELOOP;
        } else if (!S_ISDIR(st.st_mode) && (!last || (flags & O_DIRECTORY) != 0)) {
            // For "a/b", a must be a folder; b may be a file unless the caller asked for
            // O_DIRECTORY.
            refusal = ENOTDIR;
        }
        if (refusal != 0) {
            ::close(next);
            return std::unexpected(refusal);
        }
        current = next;
    }
    if (parts.empty() || (flags & O_PATH) != 0) return current;
    // The walk opened the last component with O_PATH (a FIFO must not block
    // it); the wanted access is taken through the descriptor itself.
    const int reopened = ::open(fmt::format("/proc/self/fd/{}", current).c_str(), flags | O_CLOEXEC);
    const int err = errno;
    ::close(current);
    if (reopened < 0) return std::unexpected(err);
    return reopened;
}

}  // namespace

std::expected<int, int> open_beneath(int root, const std::string& relative, int flags, Resolver resolver) {
    if (has_nul(relative)) return std::unexpected(EINVAL);
    // Refused here for both resolvers: the walk drops empty parts and would otherwise take "/a"
    // for "a" below the root.
    if (relative.starts_with('/')) return std::unexpected(EXDEV);
    if (resolver == Resolver::automatic) {
        // Zeroed because the kernel rejects a nonzero mode when no file is being created.
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        // openat2 fails on an empty path, so the folder itself is asked for as ".".
        const long fd = ::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Only a kernel without the call leads on to the walk. Other errors, such as ELOOP or
        // EXDEV, are the answer and must not be tried again another way.
        if (errno != ENOSYS) return std::unexpected(errno);
    }
    return walk_beneath(root, relative, flags);
}

// Reads the link the kernel keeps for the descriptor. For a file unlinked since it was opened, the
// kernel adds " (deleted)" to the text.
std::expected<std::string, int> path_of(int fd) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    if (ec) return std::unexpected(ec.value());
    return target.string();
}

std::expected<FileFacts, int> file_facts(int fd) {
    return facts_at(fd, "", AT_EMPTY_PATH);
}

int read_file(int fd, std::string& out) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    // A FIFO or a device would hold the reader; only files and folders (which
    // fail with their own error) are opened.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return EINVAL;
    // Opening the /proc entry gives a fresh descriptor with read access, starting at offset 0.
    // That is why an O_PATH descriptor works here and the caller's own file position stays where
    // it was.
    return read_file(fmt::format("/proc/self/fd/{}", fd), out);
}

std::expected<FileFacts, int> file_facts(const std::string& path) {
    if (has_nul(path)) return std::unexpected(EINVAL);
    return facts_at(AT_FDCWD, path.c_str(), 0);
}

std::expected<std::optional<std::string>, int> find_file_with_extension(const std::string& folder,
                                                                        std::string_view extension) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec.value());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        // A dot at the start marks a hidden file, not an extension: ".mp4" is passed over, while
        // "clip.MP4" matches "mp4". With several matches, the folder's own listing order decides.
        if (dot != std::string::npos && dot != 0 && text::lower(std::string_view(name).substr(dot + 1)) == extension) {
            return it->path().string();
        }
    }
    return std::nullopt;
}

int create_directories(const std::string& path) {
    if (has_nul(path)) return EINVAL;
    if (path.empty()) return ENOENT;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    if (ec) return ec.value();
    // create_directories reports success for an existing non-folder too.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return 0;
}

// A bare "file" gives "", and "a/b/" gives "a/b", as a trailing slash counts as an empty last
// component.
std::string parent_of(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::string file_name_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// One write may take fewer bytes than offered: if 60 of 100 are taken, the next call offers the
// remaining 40. An interrupted call has written nothing and is repeated from the same place.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int read_file(const std::string& path, std::string& out) {
    if (has_nul(path)) return EINVAL;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Cleared after the open succeeds, so a failed open leaves the caller's string alone; a later
    // read error leaves in it what was read so far.
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

// Writes into the target itself, so a reader can see it empty or half written;
// replace_file_atomically avoids that.
int write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (has_nul(path)) return EINVAL;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = write_all(fd, bytes);
    // Some file systems report a failed write at close, so its result counts, but it does not hide
    // an earlier error.
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

int replace_file_atomically(const std::string& path, std::string_view content, FileAccess access) {
    if (has_nul(path)) return EINVAL;
    std::string folder = parent_of(path);
    std::vector<char> name_template;
    // For "/data/state.json" the pattern is "/data/.state.json.tmp-XXXXXX". The temporary file
    // shares the target's folder because rename cannot cross file systems.
    const std::string pattern = join(folder.empty() ? "." : folder, "." + file_name_of(path) + ".tmp-XXXXXX");
    name_template.assign(pattern.begin(), pattern.end());
    // mkostemp replaces the X's in place, so it needs a writable buffer that ends in NUL.
    name_template.push_back('\0');
    const int fd = ::mkostemp(name_template.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    const std::string temp(name_template.data());
    // mkostemp makes the file 0600.
    int err = access == FileAccess::new_file_mode && ::fchmod(fd, new_file_mode()) != 0 ? errno : 0;
    if (err == 0) err = write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    // The content must be on disk before the rename; otherwise a crash could leave the new name on
    // an incomplete file. Each step runs only while err is 0, so the first failure is the one
    // returned.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // The folder is not synced: after a crash the rename may be lost, which
    // leaves the previous whole file, never a torn one, and halves the cost
    // of a save.
    return 0;
}

int replace_file_atomically(const std::string& path, const WrittenFile& written) {
    if (has_nul(path) || has_nul(written.path)) return EINVAL;
    int err = 0;
    const int fd = ::open(written.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) err = errno;
    // fsync flushes the file's data whichever descriptor wrote it, so a read-only one is enough.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (fd >= 0) ::close(fd);
    if (err == 0 && ::rename(written.path.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(written.path.c_str());
        return err;
    }
    // What follows a stored recording (its note removed) must not reach the
    // disk before its new name does.
    const std::string folder = parent_of(path);
    // An error from here comes after the rename: the target already holds the new file, and what
    // failed is the flush of its folder entry.
    return sync_folder(folder.empty() ? "." : folder);
}

int sync_folder(const std::string& folder) {
    if (has_nul(folder)) return EINVAL;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return err;
}

int copy_to_new_file(const std::string& source, const std::string& target) {
    if (has_nul(source) || has_nul(target)) return EINVAL;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // O_EXCL makes an existing target fail with EEXIST. That return comes before the unlink at the
    // end, so a file that was already there is not removed.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        err = write_all(out, std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
        if (err != 0) break;
    }
    // Success is reported only after the copy has been flushed and closed without error, so a
    // caller may then drop the source.
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    // A copy cut short (a full disk) leaves no partial file behind.
    if (err != 0) ::unlink(target.c_str());
    return err;
}

unsigned new_file_mode() {
    // umask(2) can only be read by setting it, which races with every thread
    // that creates a file meanwhile; the kernel reports it here instead.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        // The value is octal: a mask of 0022 gives 0644, and 0077 gives 0600.
        const unsigned long mask = std::strtoul(line.c_str() + 6, nullptr, 8);
        return 0666U & ~static_cast<unsigned>(mask);
    }
    return 0644U;
}

}  // namespace tarnivell::storage::fs
