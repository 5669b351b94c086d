#pragma once

// The live (not yet reaped or zombie) child processes of this test process,
// read from /proc: a test asserts that no ffmpeg is left behind.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnivell::testing {

struct ChildProcess {
    pid_t pid;
    std::string comm;
    char state;
};

inline std::vector<ChildProcess> child_processes() {
    std::vector<ChildProcess> out;
    const pid_t self = ::getpid();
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
        if (ppid == self) out.push_back({static_cast<pid_t>(std::stoi(name)), text.substr(open + 1, close - open - 1), state});
    }
    return out;
}

inline int count_children_named(const std::string& comm) {
    int n = 0;
    for (const auto& c : child_processes()) n += c.comm == comm ? 1 : 0;
    return n;
}

}  // namespace tarnivell::testing
