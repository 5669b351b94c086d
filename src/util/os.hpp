#pragma once

#include <string>
#include <string_view>

namespace tarnivell::util {

// The C library's English text of an errno value ("No such file or directory"),
// never translated by the locale; "Unknown error 1234" for a value it does not
// know. Safe to call from any thread.
std::string errno_text(int error);

// Names the calling thread for debuggers and `top -H`. Linux keeps 15 bytes of
// a name, so a longer one is cut; the name is an aid only, so a failure is ignored.
void name_this_thread(std::string_view name);

}  // namespace tarnivell::util
