#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../peers/children.hpp"
#include "../peers/dbus_session.hpp"
#include "../peers/peer_process.hpp"

using namespace tarnivell;
using namespace std::chrono_literals;

using tarnivell::testing::process_ended;

// A test process killed outright (a sanitizer's abort, a ctest time-out) runs no
// destructor: the peers it started must end anyway, not live on with parent 1. The
// bus and a program that ignores its standard input stand for the peers that do not
// notice the test is gone by themselves.
TEST(TestPeers, EndWhenTheTestThatStartedThemIsKilled) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(ready[0]);
        test_peers::DbusSession bus(false);
        test::PeerProcess sleeper({"sleep", "600"}, true);
        const std::string root = bus.root().string() + "\n";
        [[maybe_unused]] auto n = ::write(ready[1], root.data(), root.size());
        for (;;) ::pause();
    }
    ::close(ready[1]);
    std::string root;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (root.empty() || root.back() != '\n') {
        pollfd p{ready[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > until || ::poll(&p, 1, 100) < 0) break;
        char c = 0;
        if ((p.revents & (POLLIN | POLLHUP)) != 0 && ::read(ready[0], &c, 1) != 1) break;
        if (c != 0) root.push_back(c);
    }
    ::close(ready[0]);
    std::vector<pid_t> peers;
    for (const auto& c : tarnivell::testing::child_processes(test)) peers.push_back(c.pid);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    // The killed test could not remove its bus folder.
    if (!root.empty()) std::filesystem::remove_all(root.substr(0, root.size() - 1));
    ASSERT_FALSE(root.empty()) << "the bus did not start";
    ASSERT_EQ(peers.size(), 2u);

    for (const pid_t pid : peers) {
        const bool ended = tarnivell::testing::within(30s, [pid] { return process_ended(pid); });
        EXPECT_TRUE(ended) << "peer " << pid << " outlived the test";
        if (!ended) ::kill(pid, SIGKILL);
    }
}
