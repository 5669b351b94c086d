#pragma once

// A peer that ends with the test that started it, however the test ends (a sanitizer's
// abort, a ctest time-out), as the app's own children do: the kernel kills it when its
// parent dies. setpriv asks for that and then execs the peer under the same pid.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace tarnivell::test {

inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

// `argv` run under setpriv, which kills it when its parent dies.
inline std::vector<std::string> owned_argv(const std::vector<std::string>& argv) {
    std::vector<std::string> owned = {kSetpriv, "--pdeathsig", "KILL", "--"};
    owned.insert(owned.end(), argv.begin(), argv.end());
    return owned;
}

// Returns once the child started with owned_argv runs its own program: until then
// setpriv has not yet asked for the signal, and a test that died in that moment would
// leave the peer behind. Also returns when the child has ended.
inline void wait_until_owned(pid_t pid) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char target[PATH_MAX];
    while (std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != kSetpriv) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tarnivell::test
