// Linked into every test executable: the process checks the one allowed lock
// nesting order whatever the build type, and so does every runner or window it
// starts (they inherit the variable).
#include <cstdlib>

#include "util/locked.hpp"

namespace {
[[maybe_unused]] const bool lock_order_checked = [] {
    ::setenv("TARNIVELL_CHECK_LOCK_ORDER", "1", 1);
    tarnivell::util::lock_order::set_enabled(true);
    return true;
}();
}  // namespace
