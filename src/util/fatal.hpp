#pragma once

#include <string_view>

namespace tarnivell::util {

// A fatal internal error: writes the message as one line to standard error and
// ends the process with status 101. Used for the few conditions no caller can
// recover from (a poisoned service lock, a thread that cannot be created).
[[noreturn]] void fatal(std::string_view message);

}  // namespace tarnivell::util
