/*
 * Exercises the steps of starting a process: finding and reading a `.env` file, running work on a
 * thread with a large stack, and building the application state on a thread of its own. The folder
 * walk is first tested with a fake loader that records what it is asked, then with real files
 * whose values land in the process environment. That environment outlives a single test, so the
 * tests set or unset the variables they check before they search. The state tests build real
 * services inside a temporary home folder and delete the states themselves.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/app_state.hpp"
#include "../support/temp_dir.hpp"
#include "app/dotenv.hpp"
#include "app/startup.hpp"

using namespace tarnivell;
using tarnivell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A probe that records every folder tested and finds `.env` only in `holders`.
struct Probe {
    // Keeps the order and the repeats, so a folder visited on both walks shows up twice.
    std::vector<std::string> tested;
    std::vector<std::string> holders;
    // The returned search holds a pointer to this probe through `try_load`, so the probe has to
    // outlive it. Matching is by exact path text, and answering true ends the walk.
    app::DotenvSearch search(std::optional<fs::path> cwd, std::optional<fs::path> exe) {
        app::DotenvSearch s;
        s.current_dir = std::move(cwd);
        s.executable = std::move(exe);
        s.try_load = [this](const fs::path& folder) {
            tested.push_back(folder.string());
            return std::find(holders.begin(), holders.end(), folder.string()) != holders.end();
        };
        return s;
    }
};

// The parent folders come first because an output stream does not create them. The stream is a
// temporary, closed at the end of its statement, so the text is on file before the caller goes on.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// The current folder is itself the first one tested, while the executable's walk begins at its
// parent: `/x/y/app` gives `/x/y`, then `/x`. A missing path drops its walk, and with both missing
// nothing is tested, not even the root.
TEST(DotenvSearch, WalksTheCurrentFolderUpThenTheExecutablesFolderUp) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::optional<fs::path> cwd;
        std::optional<fs::path> exe;
        V holders;
        V tested;
        std::optional<std::string> found;
    } cases[] = {
        {"current folder beats the executable's", "/a/b/c", "/x/y/app", {"/a/b/c", "/x/y"}, {"/a/b/c"}, "/a/b/c"},
        {"a parent of the current folder", "/a/b/c", "/x/y/app", {"/a"}, {"/a/b/c", "/a/b", "/a"}, "/a"},
        {"none anywhere: the root is tested on both walks",
         "/a/b",
         "/x/app",
         {},
         {"/a/b", "/a", "/", "/x", "/"},
         std::nullopt},
        {"bundle started from the root folder",
         "/",
         "/Applications/T.app/Contents/MacOS/t",
         {"/Applications/T.app/Contents"},
         {"/", "/Applications/T.app/Contents/MacOS", "/Applications/T.app/Contents"},
         "/Applications/T.app/Contents"},
        {"only the root holds one", "/a/b", "/x/app", {"/"}, {"/a/b", "/a", "/"}, "/"},
        {"no current folder", std::nullopt, "/x/y/app", {"/x"}, {"/x/y", "/x"}, "/x"},
        {"neither path known", std::nullopt, std::nullopt, {"/"}, {}, std::nullopt},
    };
    // A new probe for each case starts with an empty record, so one walk cannot leak into the next
    // comparison.
    for (const auto& c : cases) {
        Probe probe{{}, c.holders};
        auto found = app::search_dotenv(probe.search(c.cwd, c.exe));
        EXPECT_EQ(probe.tested, c.tested) << c.what;
        EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, c.found) << c.what;
    }
}

// From `b` the walk passes over the folder named `.env`, loads the file in `a` and stops there, so
// the file beside the executable is not read.
TEST(DotenvSearch, RealFoldersFollowTheRulesForFilesFoldersAndLinks) {
    TempDir tmp{"tarnivell-app"};
    const fs::path a = tmp.path() / "a";
    const fs::path b = a / "b";
    fs::create_directories(b / ".env");  // a folder named .env is passed over
    write_file(a / ".env", "TARNIVELL_TEST_FROM_A=parent\n");
    write_file(tmp.path() / "exe" / ".env", "TARNIVELL_TEST_FROM_EXE=1\n");
    ::unsetenv("TARNIVELL_TEST_FROM_A");
    ::unsetenv("TARNIVELL_TEST_FROM_EXE");

    // `try_load` keeps its default here, which reads real files and sets variables, unlike the
    // probe above.
    app::DotenvSearch search;
    search.current_dir = b;
    search.executable = tmp.path() / "exe" / "tarnivell";
    auto found = app::search_dotenv(search);
    ASSERT_TRUE(found.has_value());
    // The result is the folder that holds the file, not the path of the file itself.
    EXPECT_EQ(*found, a);
    EXPECT_STREQ(std::getenv("TARNIVELL_TEST_FROM_A"), "parent");
    EXPECT_EQ(std::getenv("TARNIVELL_TEST_FROM_EXE"), nullptr);

    // A symbolic link to a regular file counts as one.
    const fs::path linked = tmp.path() / "linked";
    fs::create_directories(linked);
    fs::create_symlink(a / ".env", linked / ".env");
    EXPECT_TRUE(app::try_load_dotenv_from(linked));
    fs::create_directories(tmp.path() / "d");
    // This link points at nothing, so it counts as no file. The same goes for a folder that does
    // not exist: both answer false instead of throwing.
    fs::create_symlink(tmp.path() / "missing", tmp.path() / "d" / ".env");
    EXPECT_FALSE(app::try_load_dotenv_from(tmp.path() / "d"));
    EXPECT_FALSE(app::try_load_dotenv_from(tmp.path() / "nowhere"));
}

// The broken third line stops the reading but does not undo it. The folder still counts as found,
// so the valid file in its parent is not tried as a substitute.
TEST(DotenvSearch, AMalformedFileEndsTheSearchKeepsSetVariablesAndAppliesWhatCameBefore) {
    TempDir tmp{"tarnivell-app"};
    write_file(
        tmp.path() / "cur" / ".env",
        "TARNIVELL_TEST_SET=from-file\nTARNIVELL_TEST_BEFORE=applied\nthis line is broken\nTARNIVELL_TEST_AFTER=x\n");
    write_file(tmp.path() / ".env", "TARNIVELL_TEST_PARENT=1\n");
    ::setenv("TARNIVELL_TEST_SET", "from-environment", 1);
    for (const char* v : {"TARNIVELL_TEST_BEFORE", "TARNIVELL_TEST_AFTER", "TARNIVELL_TEST_PARENT"}) ::unsetenv(v);

    app::DotenvSearch search;
    search.current_dir = tmp.path() / "cur";
    EXPECT_EQ(app::search_dotenv(search), tmp.path() / "cur");
    // A variable that was already set wins over the file's value, even though its line was read
    // without error.
    EXPECT_STREQ(std::getenv("TARNIVELL_TEST_SET"), "from-environment");
    EXPECT_STREQ(std::getenv("TARNIVELL_TEST_BEFORE"), "applied");
    // This entry is well formed but stands after the broken line, so it is not applied.
    EXPECT_EQ(std::getenv("TARNIVELL_TEST_AFTER"), nullptr);
    EXPECT_EQ(std::getenv("TARNIVELL_TEST_PARENT"), nullptr);
}

// Backslashes are doubled for C++ here: the reader sees `\n` as two characters, which become a
// line break in double quotes and stay as they are in single quotes. A `#` needs a space before it
// to start a comment, so `a#b` is kept whole while `value # comment` is cut to `value`. The
// leading byte order mark and the carriage return are dropped.
TEST(DotenvReader, ReadsTheUsualForms) {
    auto parsed = app::parse_dotenv(
        "\xEF\xBB\xBF# comment\n"
        "\n"
        "PLAIN=value\n"
        "  SPACED  =  spaced value  \r\n"
        "export EXPORTED=yes\n"
        "DOUBLE=\"a \\\"quoted\\\" # not a comment\\nnext\" # comment\n"
        "SINGLE='lit\\n $HOME'\n"
        "INLINE=value # comment\n"
        "HASH=a#b\n"
        "EMPTY=\n"
        "URL=https://h.example/p?q=1&r=2\n");
    EXPECT_TRUE(parsed.ok);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PLAIN", "value"},
        {"SPACED", "spaced value"},
        {"EXPORTED", "yes"},
        {"DOUBLE", "a \"quoted\" # not a comment\nnext"},
        {"SINGLE", "lit\\n $HOME"},
        {"INLINE", "value"},
        {"HASH", "a#b"},
        {"EMPTY", ""},
        {"URL", "https://h.example/p?q=1&r=2"},
    };
    // Both sides are lists of pairs, so the order of the entries is checked along with their
    // values.
    EXPECT_EQ(parsed.entries, expected);

    // Every bad line sits between two good ones. Exactly one entry, FIRST, shows that reading
    // stopped at the bad line and did not skip it to reach LAST.
    for (const char* bad : {"NOEQUALS\n", "1KEY=x\n", "BAD KEY=x\n", "OPEN=\"unclosed\n", "Q='x' trailing\n"}) {
        auto r = app::parse_dotenv(std::string("FIRST=1\n") + bad + "LAST=2\n");
        EXPECT_FALSE(r.ok) << bad;
        ASSERT_EQ(r.entries.size(), 1u) << bad;
        EXPECT_EQ(r.entries[0].first, "FIRST");
    }
}

TEST(ContextThread, RunsWithAn8MiBStackAndReportsAFailure) {
    size_t stack = 0;
    // The lambda writes to a local by reference and the test reads it right after, which relies on
    // the call returning once the work has ended.
    auto ok = app::run_on_big_stack([&] {
        pthread_attr_t attr;
        // This fills the attributes from the running thread, so the size is the one really in
        // force. The attribute object has to be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_EQ(ok, std::nullopt);
    // 8 * 1024 * 1024 is 8388608 bytes; a larger stack also passes.
    EXPECT_GE(stack, 8u * 1024 * 1024);

    // An exception does not leave the big-stack thread: its text comes back as the result, where
    // success gives no value.
    auto failed = app::run_on_big_stack([] { throw std::runtime_error("bad config"); });
    EXPECT_EQ(failed, "bad config");

    EXPECT_EQ(app::build_context_on_big_stack([] { return std::string("context"); }), "context");
}

// The exiting statement runs in a child process, so the test runner survives it, and the pattern
// is matched against the child's stderr. The `-> int` is needed because a body that only throws
// would deduce void.
TEST(ContextThread, AFailedContextOrRunExitsWith101) {
    EXPECT_EXIT(app::build_context_on_big_stack([]() -> int { throw std::runtime_error("bad assets"); }),
                ::testing::ExitedWithCode(101),
                "the generated application context failed during its creation: bad assets");
    EXPECT_EXIT(
        app::run_failed("no display"), ::testing::ExitedWithCode(101), "error while running Tarnivell: no display");
}

// The pattern fixes the order: the text written by the second function has to come before the
// failure message.
TEST(ContextThread, AFailedContextWaitsForTheServicesBeforeItExits) {
    // The desktop entry point passes the wait for its services, so that the
    // state file has been rewritten when the process ends.
    EXPECT_EXIT(app::build_context_on_big_stack([]() -> int { throw std::runtime_error("bad assets"); },
                                                [] { std::fputs("services built\n", stderr); }),
                ::testing::ExitedWithCode(101),
                "services built\n.*the generated application context failed");
}

TEST(AppStateBuilder, BuildsTheStateOnceOnItsOwnThreadForEveryCaller) {
    TempDir home{"tarnivell-app"};
    std::atomic<int> builds = 0;
    std::atomic<bool> on_caller_thread = false;
    const auto caller = std::this_thread::get_id();
    // Counts its runs and notes whether it ran on the test's thread. Both notes are atomic because
    // another thread writes them.
    const auto build = [&] {
        ++builds;
        on_caller_thread = std::this_thread::get_id() == caller;
        return new commands::AppState(test::FolderServices{home.path()});
    };
    // The second `start()` must not build again, and both `get()` calls must give the same object,
    // hence the single build counted below.
    app::AppStateBuilder early(build);
    early.start();
    early.start();
    commands::AppState& first = early.get();
    EXPECT_EQ(&first, &early.get());
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(on_caller_thread);
    // The storage service was built: it wrote the state file at once.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/Tarnivell/storage-state.json"));

    app::AppStateBuilder late(build);  // nobody started it: the first get() does
    // A second builder gives a state of its own, even with the same build function and folder.
    EXPECT_NE(&late.get(), &first);
    EXPECT_EQ(builds, 2);

    // A process keeps its state for ever; this test gives its two back.
    delete &late.get();
    // `first` refers into this object, so nothing may use it after this line.
    delete &first;
}

// A promise holds the build back, so the first two uses are certain to be handed over before a
// state exists.
TEST(AppStateBuilder, UsesHandedOverBeforeTheBuildRunAfterItInOrderWhileTheCallerGoesOn) {
    TempDir home{"tarnivell-app"};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Owned for the life of the process, as the application's is: its thread may still
    // be on its way out of the build when the test ends.
    static auto* const kept = new std::vector<app::AppStateBuilder*>;
    // The future and the folder are captured by value, since the builder outlives this test's
    // locals.
    auto* const builder = kept->emplace_back(new app::AppStateBuilder([released, folder = home.path()] {
        released.wait();
        return new commands::AppState(test::FolderServices{folder});
    }));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::thread::id>> ran;
    // The name is copied, but the mutex, the condition and the list are taken by reference, so a
    // use has to run before the test ends; the waits below see to that. The use calls `get()`
    // itself, so the state must be available by the time uses run.
    auto use = [&](std::string name) {
        return [&, name](commands::AppState& state) {
            EXPECT_EQ(&state, &builder->get());
            const std::lock_guard lock(mutex);
            ran.emplace_back(name, std::this_thread::get_id());
            changed.notify_all();
        };
    };
    // The caller (the window's thread) hands its calls over while the build is held,
    // and goes on: a caller that waited for the build would never come back here.
    const auto caller = std::this_thread::get_id();
    // The handing thread returns its id, so the test can later tell it from the thread that ran
    // the uses.
    auto handed = std::async(std::launch::async, [&] {
        builder->when_ready(use("first"));
        builder->when_ready(use("second"));
        return std::this_thread::get_id();
    });
    ASSERT_EQ(handed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto hander = handed.get();
    {
        // The build is still waiting for the promise, so neither use can have had a state to run
        // with.
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(ran.empty());
    }
    release.set_value();
    // Once what was handed over has run, a use runs at once on the caller's thread; until
    // the building thread has seen that nothing is left, it may still take one more.
    std::size_t handed_after = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // In the first round the name is "after 0" and the count becomes 1, so the wait below is
        // for 2 + 1 = 3 entries.
        builder->when_ready(use(fmt::format("after {}", handed_after++)));
        // Locked only after the handover: a use may run right here on this thread, and it takes
        // the same mutex.
        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return ran.size() == 2 + handed_after; });
        // The wait also ends at the deadline, so the size is checked again before the last entry
        // is judged.
        if (ran.size() == 2 + handed_after && ran.back().second == caller) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ran.size() << " uses ran";
    }
    const std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 2 + handed_after);
    // Index 2 is "after 0", as the two early uses come first. Those two ran on neither the test's
    // thread nor the one that handed them over.
    for (std::size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i].first, i < 2 ? (i == 0 ? "first" : "second") : fmt::format("after {}", i - 2));
        if (i < 2) {
            EXPECT_NE(ran[i].second, caller);
        }
    }
    EXPECT_NE(ran[0].second, hander);
    // Gives back the state alone; the builder stays in `kept`.
    delete &builder->get();
}

// The lock order check and the poisoned lock's error name each service by its lock.
TEST(AppState, PutsEachServiceUnderItsNamedLock) {
    TempDir home{"tarnivell-app"};
    commands::AppState state{test::FolderServices{home.path()}};
    EXPECT_EQ(state.analytics.field(), "analytics");
    EXPECT_EQ(state.camera.field(), "camera");
    EXPECT_EQ(state.feedback.field(), "feedback");
    EXPECT_EQ(state.notification.field(), "notification");
    EXPECT_EQ(state.preview.field(), "preview");
    EXPECT_EQ(state.recorder.field(), "recorder");
    EXPECT_EQ(state.snapshot.field(), "snapshot");
    EXPECT_EQ(state.storage.field(), "storage");
}
