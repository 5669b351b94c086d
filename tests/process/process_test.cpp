#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../peers/children.hpp"
#include "platform/process.hpp"

using namespace tarnivell;
using namespace std::chrono_literals;

namespace {
const std::string kPython = "/usr/bin/python3";

platform::ProcessOutput run_ok(const std::vector<std::string>& argv, const platform::RunOptions& options = {}) {
    auto r = platform::run(argv, options);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : platform::ProcessOutput{};
}
}  // namespace

TEST(ProcessRun, AProgramThatCannotBeStartedIsAnErrorWithTheOsText) {
    // A search path with a folder the caller may not enter (root's, for a user
    // under su) makes a missing program EACCES, as execvp does; the search here
    // is over folders everyone may enter.
    const char* saved = std::getenv("PATH");
    const std::string previous = saved != nullptr ? saved : "";
    for (const std::string prog : {"/nonexistent/tarnivell-tool", "tarnivell-no-such-program-on-path"}) {
        ::setenv("PATH", "/usr/bin:/bin", 1);
        auto r = platform::run({prog, "-version"});
        ::setenv("PATH", previous.c_str(), 1);
        ASSERT_FALSE(r.has_value()) << prog;
        EXPECT_EQ(r.error().os_error, ENOENT);
        EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
    }
    auto dir = platform::run({"/"});
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().os_error, EACCES);
    EXPECT_FALSE(platform::run({}).has_value());
}

TEST(ProcessRun, ReportsExitCodesSignalsAndOutput) {
    auto ok = run_ok({"printf", "%s|%s", "two words", "$HOME;`x`"});  // arguments stay words
    EXPECT_TRUE(ok.success());
    EXPECT_EQ(ok.stdout_bytes, "two words|$HOME;`x`");

    auto three = run_ok({kPython, "-c", "import sys; sys.stderr.write('bad'); sys.exit(3)"});
    EXPECT_FALSE(three.success());
    EXPECT_EQ(three.status.code, 3);
    EXPECT_EQ(three.status.signal, std::nullopt);
    EXPECT_EQ(three.stderr_bytes, "bad");

    auto killed = run_ok({kPython, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"});
    EXPECT_FALSE(killed.success());
    EXPECT_EQ(killed.status.code, std::nullopt);
    EXPECT_EQ(killed.status.signal, SIGTERM);
}

TEST(ProcessRun, DrainsBothPipesAndFeedsStdinConcurrently) {
    // 4 MiB on stderr before anything on stdout: a runner that reads the pipes one
    // after the other would deadlock here.
    auto flood =
        run_ok({kPython, "-c", "import sys; sys.stderr.write('e' * (4 << 20)); sys.stderr.flush(); print('done')"});
    EXPECT_TRUE(flood.success());
    EXPECT_EQ(flood.stderr_bytes.size(), 4u << 20);
    EXPECT_EQ(flood.stdout_bytes, "done\n");

    platform::RunOptions with_input;
    with_input.stdin_bytes = std::string(3 << 20, 'x') + "end";
    auto echo = run_ok({"cat"}, with_input);
    EXPECT_TRUE(echo.success());
    EXPECT_EQ(echo.stdout_bytes, *with_input.stdin_bytes);

    auto no_input = run_ok({"cat"});  // stdin is /dev/null, not the test's terminal
    EXPECT_TRUE(no_input.success());
    EXPECT_EQ(no_input.stdout_bytes, "");
}

TEST(ProcessRun, ATimeOutKillsAndReapsTheChild) {
    platform::RunOptions options;
    options.timeout = 200ms;
    auto r = run_ok({"sleep", "30"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.status.signal, SIGKILL);
}

TEST(ProcessRun, ReturnsWhenTheChildEndsEvenIfADescendantKeepsThePipesOpen) {
    platform::RunOptions options;
    options.timeout = 20s;  // far below the descendant's life
    auto r = run_ok({kPython, "-c", "import subprocess; print(subprocess.Popen(['sleep', '60']).pid)"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.success());
    // The descendant outlives its parent: end it here, or every run leaves one behind.
    const pid_t descendant = static_cast<pid_t>(std::atoi(r.stdout_bytes.c_str()));
    ASSERT_GT(descendant, 1) << r.stdout_bytes;
    EXPECT_EQ(::kill(descendant, SIGKILL), 0);
    EXPECT_EQ(r.stdout_bytes, std::to_string(descendant) + "\n");
}

TEST(ProcessRun, PassesNoStrayDescriptorsAndAppliesEnvironmentOverrides) {
    const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    auto fds = run_ok({"ls", "/proc/self/fd"});
    ::close(leaky);
    EXPECT_EQ(fds.stdout_bytes, "0\n1\n2\n3\n");  // 3 is ls's own listing of the folder

    platform::RunOptions options;
    options.env = {{"TARNIVELL_PROCESS_TEST", "a b"}, {"HOME", "/nowhere"}};
    auto env = run_ok({"printenv", "TARNIVELL_PROCESS_TEST", "HOME"}, options);
    EXPECT_EQ(env.stdout_bytes, "a b\n/nowhere\n");
}

TEST(ProcessRun, ChildrenGetDefaultSigpipeEvenWhenTheAppIgnoresIt) {
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto r = run_ok({"grep", "SigIgn", "/proc/self/status"});
    std::signal(SIGPIPE, previous);
    // SIGPIPE is signal 13: bit 0x1000 of the ignored-signal mask.
    const auto mask = std::stoull(r.stdout_bytes.substr(r.stdout_bytes.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & 0x1000u, 0u);
}

TEST(ProcessSpawn, LongRunningChildTakesInputAndEndsOnRequest) {
    platform::SpawnOptions options;
    options.stdin_mode = platform::Stdio::piped;
    auto child = platform::spawn({"cat"}, options);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->try_wait(), std::nullopt);
    ASSERT_TRUE(child->write_stdin("q\n").has_value());
    child->close_stdin();
    EXPECT_EQ(child->read_all_stdout(), "q\n");
    auto status = child->wait_for(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());

    auto sleeper = platform::spawn({"sleep", "30"});
    ASSERT_TRUE(sleeper.has_value());
    EXPECT_EQ(sleeper->wait_for(50ms), std::nullopt);
    sleeper->kill();
    auto killed = sleeper->wait_for(30s);
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(ProcessSpawn, WritingToAChildThatStoppedReadingFailsInsteadOfKillingUs) {
    auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the app runs
    platform::SpawnOptions options;
    options.stdin_mode = platform::Stdio::piped;
    auto child = platform::spawn({"true"}, options);
    ASSERT_TRUE(child.has_value());
    child->wait();
    auto w = child->write_stdin(std::string(1 << 20, 'x'));
    std::signal(SIGPIPE, previous);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().os_error, EPIPE);
}

TEST(ProcessSpawn, DroppingARunningChildKillsAndReapsIt) {
    pid_t pid = -1;
    {
        auto child = platform::spawn({"sleep", "30"});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
    }
    EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped: no such process
    EXPECT_EQ(errno, ESRCH);
}

using tarnivell::testing::process_ended;
using tarnivell::testing::process_state;

// However the parent ends (here SIGKILL, which runs nothing of ours), its
// children end with it: a forked copy of this process starts a child through
// the runner, says its pid, and is killed. A child started to outlive us (the
// desktop's settings window) stays.
TEST(ProcessSpawn, AChildEndsWhenItsParentIsKilledUnlessItIsMeantToStay) {
    for (const bool ends_with_us : {true, false}) {
        SCOPED_TRACE(ends_with_us ? "ends with its parent" : "meant to stay");
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            platform::SpawnOptions options;
            options.ends_with_us = ends_with_us;
            auto child = platform::spawn({"sleep", "300"}, options);
            const pid_t pid = child ? child->pid() : -1;
            (void)::write(report[1], &pid, sizeof pid);
            for (;;) ::pause();
        }
        ::close(report[1]);
        pid_t grandchild = -1;
        ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
        ::close(report[0]);
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(process_state(grandchild) == 0, false);
        ::kill(parent, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        if (ends_with_us) {
            EXPECT_TRUE(tarnivell::testing::within(5s, [&] { return process_ended(grandchild); }))
                << "sleep " << grandchild << " outlived its parent";
        } else {
            // The kernel sends a death signal at once or not at all: the parent is reaped.
            const char state = process_state(grandchild);
            EXPECT_TRUE(state != 0 && state != 'Z' && state != 'X') << "sleep " << grandchild << " ended";
            ::kill(grandchild, SIGKILL);
        }
    }
}

// A child's death signal follows the thread that started it, not the process;
// a child started from a thread that ends (a task of a worker pool) lives on.
TEST(ProcessSpawn, AChildOutlivesTheThreadThatStartedIt) {
    std::optional<platform::Child> child;
    pid_t thread_id = 0;
    std::thread([&] {
        thread_id = ::gettid();
        auto started = platform::spawn({"sleep", "300"});
        if (started) child.emplace(std::move(*started));
    }).join();
    ASSERT_TRUE(child);
    // The thread is gone once the kernel has released it, after any death signal was sent.
    const std::string task = "/proc/self/task/" + std::to_string(thread_id);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(std::filesystem::exists(task));
    EXPECT_EQ(child->try_wait(), std::nullopt);
    EXPECT_NE(process_state(child->pid()), 'Z');
    child->kill();
    EXPECT_EQ(child->wait().signal, SIGKILL);
}

// The search path is walked as execvp walks it: a folder without the program
// or with a file that may not be run is passed over, and "Permission denied"
// is the answer only when no folder had one to run.
TEST(ProcessSpawn, TheSearchPathIsWalkedAsTheSystemWalksIt) {
    const std::string root = ::testing::TempDir() + "tarnivell-path-" + std::to_string(::getpid());
    std::filesystem::create_directories(root + "/locked");
    std::filesystem::create_directories(root + "/runs");
    {
        std::ofstream(root + "/locked/tarnivell-probe") << "#!/bin/sh\necho locked\n";
        std::ofstream(root + "/runs/tarnivell-probe") << "#!/bin/sh\necho runs\n";
    }
    ::chmod((root + "/locked/tarnivell-probe").c_str(), 0644);
    ::chmod((root + "/runs/tarnivell-probe").c_str(), 0755);
    const char* saved = std::getenv("PATH");
    const std::string previous = saved != nullptr ? saved : "";
    struct Case {
        std::string path;
        std::optional<std::string> output;  // none: refused
        int error;
    };
    const Case cases[] = {
        {root + "/missing:" + root + "/locked:" + root + "/runs", "runs\n", 0},
        {root + "/locked:" + root + "/missing", std::nullopt, EACCES},
        {root + "/missing", std::nullopt, ENOENT},
    };
    for (const Case& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        auto r = platform::run({"tarnivell-probe"});
        ::setenv("PATH", previous.c_str(), 1);
        if (c.output) {
            ASSERT_TRUE(r) << c.path << ": " << r.error().message;
            EXPECT_EQ(r->stdout_bytes, *c.output);
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().os_error, c.error) << c.path;
        }
    }
    std::filesystem::remove_all(root);
}
