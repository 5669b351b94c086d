#include "platform/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "../support/temp_dir.hpp"

namespace tarnivell::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDir, IsMadeClosedToOthersWithAnUnpredictableName) {
    const test::TempDir parent;
    // A umask that would take the owner's own bits away changes nothing.
    const mode_t previous = ::umask(0277);
    auto dir = PrivateTempDir::create(parent.path(), "work-");
    auto again = PrivateTempDir::create(parent.path(), "work-");
    ::umask(previous);
    ASSERT_TRUE(dir) << dir.error().message;
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(dir->path().parent_path(), parent.path());
    EXPECT_EQ(dir->path().filename().string().rfind("work-", 0), 0u);
    EXPECT_EQ(dir->path().filename().string().size(), std::string("work-XXXXXX").size());
    EXPECT_NE(dir->path(), again->path());
    struct stat st{};
    ASSERT_EQ(::lstat(dir->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(PrivateTempDir, GoesWithEverythingInItWhenItsOwnerDoes) {
    const test::TempDir parent;
    fs::path made;
    {
        auto dir = PrivateTempDir::create(parent.path(), "work-");
        ASSERT_TRUE(dir) << dir.error().message;
        made = dir->path();
        fs::create_directories(made / "inner" / "deeper");
        std::ofstream(made / "inner" / "deeper" / "picture.png") << "png";
        std::ofstream(made / "notes") << "text";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(PrivateTempDir, AMoveHandsTheFolderOnAndAnAssignmentDropsTheOldOne) {
    const test::TempDir parent;
    std::optional<PrivateTempDir> owner;
    fs::path first_path, second_path;
    {
        auto first = PrivateTempDir::create(parent.path(), "first-");
        ASSERT_TRUE(first) << first.error().message;
        first_path = first->path();
        owner.emplace(std::move(*first));
    }  // the moved-from object removes nothing
    EXPECT_TRUE(fs::is_directory(first_path));
    EXPECT_EQ(owner->path(), first_path);
    {
        auto second = PrivateTempDir::create(parent.path(), "second-");
        ASSERT_TRUE(second) << second.error().message;
        second_path = second->path();
        *owner = std::move(*second);  // the folder owned before goes at once
        EXPECT_FALSE(fs::exists(first_path));
    }
    EXPECT_TRUE(fs::is_directory(second_path));
    EXPECT_EQ(owner->path(), second_path);
    owner.reset();
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(PrivateTempDir, AFolderThatCannotBeMadeIsAnErrorWithTheSystemsText) {
    const test::TempDir parent;
    const std::string file = parent.write("plain", "not a folder");
    const struct {
        fs::path parent;
        const char* text;
    } cases[] = {
        {parent.path() / "missing", "No such file or directory (os error 2)"},
        {file, "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto dir = PrivateTempDir::create(c.parent, "work-");
        ASSERT_FALSE(dir) << c.parent;
        EXPECT_EQ(dir.error().message, c.text) << c.parent;
    }
}

}  // namespace
}  // namespace tarnivell::platform
