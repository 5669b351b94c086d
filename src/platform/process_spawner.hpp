#pragma once

// The spawner's side of the process runner: spawn() (process.cpp) turns its
// options into a plan, and this side starts the child from the one thread
// that starts them all. Only the runner includes it.
#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnivell::platform::detail {

// Everything the child needs, made before it exists: between clone and exec
// it shares our memory and may not allocate.
struct ChildPlan {
    std::vector<std::string> programs;  // execve is tried on each in turn
    std::vector<char*> argv;
    char** envp = nullptr;
    int stdio[3] = {-1, -1, -1};  // -1: inherited
    const char* cwd = nullptr;
    bool ends_with_us = true;
    pid_t parent = 0;
    int error = 0;      // set by the child when it cannot run the program
    int error_fd = -1;  // or written here, by a child that does not share our memory
};

// Starts the planned child from the spawner thread (the caller waits), or at
// once when the caller is that thread. The child's pid, or the errno of why it
// could not run the program.
std::expected<pid_t, int> start_child(ChildPlan& plan);

}  // namespace tarnivell::platform::detail
