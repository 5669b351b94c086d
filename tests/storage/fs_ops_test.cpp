/*
 * Checks the low-level file helpers against real files, links, folders and pipes in temporary
 * folders. Failures are compared as exact errno values, because the helpers return those rather
 * than messages. The cases cover reading a file's facts by path or descriptor, opening a relative
 * path below a folder descriptor, reading content through such a descriptor, and finding a file by
 * extension. Descriptors returned by open_beneath belong to the caller, so the tests close them.
 */
#include "storage/fs_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"

namespace tarnivell::storage::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileFacts, SizeTimesAndKindFollowingLinks) {
    const test::TempDir dir;
    const std::string file = dir.write("clip.mp4", "twelve bytes");
    // A modification time with nanoseconds, to see they are kept.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    stdfs::create_directories(dir / "sub");
    stdfs::create_symlink(file, dir / "link.mp4");

    // Taken after the files were made, so the five seconds put this moment before their creation
    // and leave room for a coarser file system clock.
    const auto before = std::chrono::system_clock::now() - 5s;
    const struct {
        std::string path;
        FileKind kind;
    } cases[] = {{file, FileKind::regular}, {dir / "link.mp4", FileKind::regular}, {dir / "sub", FileKind::directory}};
    for (const auto& c : cases) {
        const auto facts = file_facts(c.path);
        ASSERT_TRUE(facts) << c.path << ": " << os_error_text(facts.error());
        EXPECT_EQ(facts->kind, c.kind) << c.path;
        // Where the file system keeps a birth time, it is the moment of creation.
        if (facts->created_at) {
            EXPECT_GT(*facts->created_at, before) << c.path;
        }
    }
    const auto facts = file_facts(dir / "link.mp4");
    // Asked through the link, yet the answer is the target's: "twelve bytes" is 12 characters
    // long, and the time is the one set on clip.mp4.
    EXPECT_EQ(facts->size_bytes, 12u);
    EXPECT_EQ(facts->modified_at, std::chrono::system_clock::time_point(1'700'000'000'123'456'789ns));
    // A character device is neither a regular file nor a folder.
    EXPECT_EQ(file_facts("/dev/null")->kind, FileKind::other);
}

TEST(FileFacts, FailuresAreTheirErrno) {
    const test::TempDir dir;
    const std::string file = dir.write("plain", "x");
    stdfs::create_symlink(dir / "gone", dir / "dangling");
    // A dangling link gives ENOENT like a missing file, since links are followed. A path that goes
    // on below a plain file gives ENOTDIR.
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {dir / "missing", ENOENT},
        {dir / "dangling", ENOENT},
        {file + "/inside", ENOTDIR},
        {"", ENOENT},
        {file + std::string(1, '\0') + "more", EINVAL},  // never cut short at the NUL
    };
    for (const auto& c : cases) {
        const auto facts = file_facts(c.path);
        // Stops at the first wrong success, since error() has no meaning on a result that holds a
        // value.
        ASSERT_FALSE(facts) << c.path;
        EXPECT_EQ(facts.error(), c.err) << c.path;
    }
}

// Both ways of resolving (openat2, and the O_NOFOLLOW walk for kernels
// without it) open only what lies below the folder without a link on the way.
TEST(OpenBeneath, NoLinkAndNoWayOutWithEitherResolver) {
    const test::TempDir dir;
    const stdfs::path media = dir / "media";
    stdfs::create_directories(media / "cam");
    stdfs::create_directories(dir / "outside");
    const std::string file = dir.write("media/cam/a.jpg", "abc");
    dir.write("outside/b.jpg", "outside");
    stdfs::create_symlink(dir / "outside", media / "linked");
    // This link points at a file inside the folder and must still be refused: the rule is no links
    // at all, not merely no links that lead out.
    stdfs::create_symlink(file, media / "cam" / "link.jpg");
    ::mkfifo((media / "cam" / "pipe.png").c_str(), 0600);
    // An O_PATH descriptor is enough here, as it serves only as the starting point for the
    // lookups.
    const int root = ::open(media.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    // Links give ELOOP wherever they lead. Climbing out with ".." or starting with "/" gives
    // EXDEV. An empty path opens the folder itself, and "." is allowed.
    const struct {
        std::string relative;
        int flags;
        int err;  // 0: opened
    } cases[] = {
        {"cam/a.jpg", O_PATH, 0},
        {"cam/./a.jpg", O_RDONLY, 0},
        {"cam", O_PATH | O_DIRECTORY, 0},
        {"", O_PATH | O_DIRECTORY, 0},
        {"cam/link.jpg", O_PATH, ELOOP},
        {"linked/b.jpg", O_PATH, ELOOP},
        {"linked", O_PATH | O_DIRECTORY, ELOOP},
        {"cam/../../outside/b.jpg", O_PATH, EXDEV},
        {"/etc/hostname", O_PATH, EXDEV},
        {"cam/missing.jpg", O_PATH, ENOENT},
        {"cam/a.jpg/x", O_PATH, ENOTDIR},
        {"cam/a.jpg" + std::string(1, '\0'), O_PATH, EINVAL},
    };
    // Both resolvers run the same table, so the walk has to report the same errno as the automatic
    // choice in each case.
    for (const Resolver resolver : {Resolver::automatic, Resolver::walk}) {
        for (const auto& c : cases) {
            auto fd = open_beneath(root, c.relative, c.flags, resolver);
            if (c.err == 0) {
                ASSERT_TRUE(fd) << c.relative << ": " << os_error_text(fd.error());
                // The temporary folder's own path may contain links, so the prefix is made
                // canonical before it is compared with the descriptor's real path.
                EXPECT_TRUE(path_of(*fd)->starts_with(stdfs::canonical(media).string())) << c.relative;
                ::close(*fd);
            } else {
                ASSERT_FALSE(fd) << c.relative;
                EXPECT_EQ(fd.error(), c.err) << c.relative << ": " << os_error_text(fd.error());
            }
        }
    }
    // Facts and content through the descriptor; a FIFO is refused, never waited on.
    auto fd = open_beneath(root, "cam/a.jpg", O_PATH);
    ASSERT_TRUE(fd);
    EXPECT_EQ(file_facts(*fd)->size_bytes, 3u);
    std::string content;
    // The descriptor was opened with O_PATH, on which a plain read() fails with EBADF, so
    // read_file has to reach the content another way.
    EXPECT_EQ(read_file(*fd, content), 0);
    EXPECT_EQ(content, "abc");
    ::close(*fd);
    auto pipe = open_beneath(root, "cam/pipe.png", O_PATH);
    // Opening a FIFO with O_PATH succeeds without waiting for a writer, so the refusal has to come
    // from read_file.
    ASSERT_TRUE(pipe);
    EXPECT_EQ(read_file(*pipe, content), EINVAL);
    ::close(*pipe);
    ::close(root);
}

TEST(FindFileWithExtension, FirstEntryWhoseExtensionMatchesInAnyCase) {
    // At most one name in each case matches, so the results do not depend on the order in which
    // the folder is read.
    const struct {
        std::vector<std::string> names;
        std::optional<std::string> found;
    } cases[] = {
        {{"notes.txt", "Picture.PNG"}, "Picture.PNG"},
        {{"a.b.png"}, "a.b.png"},
        {{".png", "png", "x.png.txt", "x.pngs"}, std::nullopt},  // a leading dot is no extension
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const test::TempDir dir;
        for (const auto& name : c.names) dir.write(name, "bytes");
        const auto found = find_file_with_extension(dir.str(), "png");
        ASSERT_TRUE(found) << os_error_text(found.error());
        // The result is the full path, not the bare name. No match is a success holding an empty
        // optional, which sets it apart from a folder that could not be read.
        EXPECT_EQ(*found, c.found ? std::optional<std::string>(dir / *c.found) : std::nullopt)
            << ::testing::PrintToString(c.names);
    }
}

TEST(FindFileWithExtension, AFolderThatCannotBeOpenedIsItsErrno) {
    const test::TempDir dir;
    const std::string file = dir.write("plain.png", "x");
    EXPECT_EQ(find_file_with_extension(dir / "missing", "png").error(), ENOENT);
    EXPECT_EQ(find_file_with_extension(file, "png").error(), ENOTDIR);
}

}  // namespace
}  // namespace tarnivell::storage::fs
