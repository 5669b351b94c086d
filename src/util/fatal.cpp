#include "util/fatal.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tarnivell::util {

[[noreturn]] void fatal(std::string_view message) {
    // Straight to the descriptor: the logger's sink may belong to the thread that failed.
    std::string line = "fatal: ";
    line.append(message);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::_Exit(101);
}

}  // namespace tarnivell::util
