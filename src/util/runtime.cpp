/*
 * Queued tasks run on two sets of threads that share one mutex: a fixed set of workers, and
 * blocking threads that are added on demand and leave after ten idle seconds. Strand sits on top
 * and keeps its own queue; it hands the runtime a single drain() at a time, which is what keeps
 * its tasks in order. Both loops release the mutex while a task runs, so a task may itself spawn
 * or post.
 */
#include "util/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "util/log.hpp"

namespace tarnivell::util {
namespace {
constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingIdle = std::chrono::seconds(10);
}  // namespace

TaskRuntime::TaskRuntime(std::size_t workers)
    : worker_count_(workers != 0 ? workers : std::max<std::size_t>(2, std::thread::hardware_concurrency())) {}

TaskRuntime::~TaskRuntime() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    blocking_cv_.notify_all();
    // Blocking threads are detached and cannot be joined, so their count stands in for a join:
    // members must outlive the last of them.
    blocking_done_cv_.wait(lock, [&] { return blocking_threads_ == 0; });
    // Workers need the mutex to leave their loop, so joining with it held would deadlock.
    lock.unlock();
    for (auto& t : workers_) t.join();
}

void TaskRuntime::run_task(Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log::write(fmt::format("[runtime] task ended abnormally: {}", e.what()));
    } catch (...) {
        log::write("[runtime] task ended abnormally");
    }
}

void TaskRuntime::spawn(Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // The workers start with the first task, so a runtime that only gets blocking work creates
    // none.
    if (workers_.empty()) {
        workers_.reserve(worker_count_);
        for (std::size_t i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { worker_loop(); });
    }
    cv_.notify_one();
}

void TaskRuntime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and drained
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_task(task);
        task = nullptr;  // captured state ends outside the lock too
        lock.lock();
    }
}

void TaskRuntime::spawn_blocking(Task task) {
    std::lock_guard lock(mutex_);
    blocking_queue_.push_back(std::move(task));
    // Comparing with the queue length, not with zero, counts tasks already promised to an idle
    // thread: with one idle thread, a first task starts no thread, but a second one queued before
    // it wakes does (1 < 2).
    if (blocking_idle_ < blocking_queue_.size() && blocking_threads_ < kMaxBlockingThreads) {
        ++blocking_threads_;
        std::thread([this] { blocking_loop(); }).detach();
    }
    blocking_cv_.notify_one();
}

void TaskRuntime::blocking_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++blocking_idle_;
        const bool woke =
            blocking_cv_.wait_for(lock, kBlockingIdle, [&] { return stopping_ || !blocking_queue_.empty(); });
        --blocking_idle_;
        if (!woke || blocking_queue_.empty()) break;  // idle too long, or stopping and drained
        Task task = std::move(blocking_queue_.front());
        blocking_queue_.pop_front();
        lock.unlock();
        run_task(task);
        task = nullptr;
        lock.lock();
    }
    --blocking_threads_;
    // The mutex is still held here, so the destructor cannot see zero and destroy the condition
    // variable during this call.
    blocking_done_cv_.notify_all();
}

TaskRuntime& runtime() {
    static TaskRuntime* instance = new TaskRuntime();
    return *instance;
}

void Strand::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // The pending drain() will reach this task, since it clears running_ only under this mutex
        // and with the queue empty.
        if (running_) return;
        running_ = true;
    }
    try {
        if (pool_ == Pool::blocking) {
            runtime_.spawn_blocking([this] { drain(); });
        } else {
            runtime_.spawn([this] { drain(); });
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        running_ = false;
        throw;
    }
}

void Strand::drain() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        TaskRuntime::run_task(task);
    }
}

}  // namespace tarnivell::util
