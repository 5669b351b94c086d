#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/fatal.hpp"

namespace tarnivell::util {

namespace lock_order {
// Rank of a lock in the one allowed nesting order (notification, analytics,
// storage); 0 for every other lock, which may not nest at all.
int rank_of(std::string_view field);
// Whether a thread that already holds `held` may take `next`.
bool may_nest(std::string_view held, std::string_view next);
// Whether acquisitions are checked: on in debug builds, or when the process
// starts with TARNIVELL_CHECK_LOCK_ORDER=1; tests may switch it.
bool enabled();
void set_enabled(bool on);
// Record and check this thread's held locks (fatal on a violation); no-ops when disabled.
void on_acquire(std::string_view field);
void on_release(std::string_view field);
}  // namespace lock_order

// A service behind its own non-recursive lock. A guard that is destroyed while
// an exception unwinds through its holder poisons the lock; every later
// acquisition then ends the process with "<field> mutex poisoned".
template <class T>
class Locked {
public:
    // Builds the value in place from the factory's result, so services need not be movable.
    template <class Factory>
    Locked(std::string field, Factory&& factory) : field_(std::move(field)), value_(factory()) {}

    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), uncaught_(other.uncaught_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;

        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
            lock_order::on_release(owner_->field_);
        }

        T* operator->() const { return &owner_->value_; }
        T& operator*() const { return owner_->value_; }

    private:
        friend class Locked;
        explicit Guard(Locked& owner) : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
        Locked* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    Guard lock() {
        lock_order::on_acquire(field_);
        Guard guard(*this);
        if (poisoned_) fatal(field_ + " mutex poisoned");
        return guard;
    }

    bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

    const std::string& field() const { return field_; }

private:
    std::string field_;
    std::mutex mutex_;
    bool poisoned_ = false;  // written and read only under mutex_
    T value_;
};

}  // namespace tarnivell::util
