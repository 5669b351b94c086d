#pragma once

// The live (not yet reaped or zombie) child processes of this test process,
// read from /proc: a test asserts that no ffmpeg is left behind. And the
// bounded waits for processes and files that tests share.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnivell::testing {

struct ChildProcess {
    pid_t pid;
    std::string comm;
    char state;
};

// The live children of `parent` (this process by default).
inline std::vector<ChildProcess> child_processes(pid_t parent = ::getpid()) {
    std::vector<ChildProcess> out;
    const pid_t self = parent;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        auto open = text.find('(');
        auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = '?';
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == self)
            out.push_back({static_cast<pid_t>(std::stoi(name)), text.substr(open + 1, close - open - 1), state});
    }
    return out;
}

// The state letter of a process in /proc (R, S, Z, ...), or 0 once it is gone.
inline char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Ended: gone, or a zombie that waits to be reaped.
inline bool process_ended(pid_t pid) {
    const char state = process_state(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

inline int count_children_named(const std::string& comm, pid_t parent = ::getpid()) {
    int n = 0;
    for (const auto& c : child_processes(parent)) n += c.comm == comm ? 1 : 0;
    return n;
}

}  // namespace tarnivell::testing

namespace tarnivell::testing {

// Waits (bounded) until a file that a recorder writes has grown past
// `min_bytes`. ffmpeg's MP4 writer puts its header out once the stream has
// been probed (the camera's first frames have arrived) and then holds the
// samples back, so one byte already tells that recording has begun. Under
// load ffmpeg may need seconds to get there.
inline bool wait_for_file_growth(const std::filesystem::path& path, std::uintmax_t min_bytes = 1,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        if (!ec && size >= min_bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits (bounded) until no child of `parent` whose name starts with `prefix` is still
// running; one that ended and waits to be reaped counts as ended.
inline bool wait_for_children_to_end(const std::string& prefix,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20),
                                     pid_t parent = ::getpid()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool running = false;
        for (const auto& c : child_processes(parent))
            running = running || (c.comm.starts_with(prefix) && c.state != 'Z');
        if (!running) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits (bounded) until `condition` holds; false when it still did not at the limit.
inline bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The one file matching `name` anywhere under `root` (empty when none).
inline std::filesystem::path find_file(const std::filesystem::path& root, const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (e.path().filename() == name) return e.path();
    }
    return {};
}

}  // namespace tarnivell::testing
