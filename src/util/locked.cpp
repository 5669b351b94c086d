/*
 * Keeps a list of held lock names for each thread and ends the process when a new acquisition
 * breaks the nesting order. The list is thread-local and needs no lock; the on/off switch is an
 * atomic shared by all threads.
 */
#include "util/locked.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace tarnivell::util::lock_order {
namespace {
thread_local std::vector<std::string> held_locks;

std::atomic<bool>& checking() {
#ifdef NDEBUG
    static std::atomic<bool> on{[] {
        const char* v = std::getenv("TARNIVELL_CHECK_LOCK_ORDER");
        return v != nullptr && std::string_view(v) == "1";
    }()};
#else
    static std::atomic<bool> on{true};
#endif
    return on;
}
}  // namespace

bool enabled() {
    return checking().load(std::memory_order_relaxed);
}
void set_enabled(bool on) {
    checking().store(on);
}

int rank_of(std::string_view field) {
    if (field == "notification") return 1;
    if (field == "analytics") return 2;
    if (field == "storage") return 3;
    return 0;
}

bool may_nest(std::string_view held, std::string_view next) {
    const int a = rank_of(held);
    const int b = rank_of(next);
    return a != 0 && b != 0 && a < b;
}

// Called before the mutex is locked, so taking the same lock twice ends with a message instead of
// a deadlock: equal ranks may not nest.
void on_acquire(std::string_view field) {
    if (!enabled()) return;
    for (const auto& held : held_locks) {
        if (!may_nest(held, field)) {
            fatal(fmt::format("lock order violated: {} taken while holding {}", field, held));
        }
    }
    held_locks.emplace_back(field);
}

void on_release(std::string_view field) {
    // The list can be empty if checking was off at the acquisition.
    if (held_locks.empty()) return;
    auto it = std::find(held_locks.rbegin(), held_locks.rend(), field);
    if (it != held_locks.rend()) held_locks.erase(std::next(it).base());
}

}  // namespace tarnivell::util::lock_order
