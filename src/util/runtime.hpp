#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnivell::util {

using Task = std::move_only_function<void()>;

// The asynchronous task runtime: a fixed pool of worker threads for tasks that
// mostly wait on locks and channels (the async commands), and a growing pool for
// blocking work (the blocking commands, the ordered lanes' strands, analytics
// sends), whose idle threads end after a while, so a task that waits long never
// holds back another. An exception escaping a task is logged and ends only that task.
class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t workers = 0);  // 0: one per core, at least 2
    ~TaskRuntime();                                 // runs what is queued, then joins
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(Task task);
    void spawn_blocking(Task task);

    // Runs the task here, logging an exception that escapes it.
    static void run_task(Task& task);

private:
    void worker_loop();
    void blocking_loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    std::vector<std::thread> workers_;
    std::size_t worker_count_;
    bool stopping_ = false;

    std::condition_variable blocking_cv_;
    std::condition_variable blocking_done_cv_;
    std::deque<Task> blocking_queue_;
    std::size_t blocking_threads_ = 0;
    std::size_t blocking_idle_ = 0;
};

// The process-wide runtime (created on first use, never destroyed).
TaskRuntime& runtime();

// Runs its tasks on the runtime one at a time, in the order they were posted, so a
// caller may post the next before the last has run: on its workers, or on the pool for
// blocking work for tasks that may wait long (a tool, a dialog the user answers).
class Strand {
public:
    enum class Pool { workers, blocking };
    explicit Strand(TaskRuntime& runtime, Pool pool = Pool::workers) : runtime_(runtime), pool_(pool) {}
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

    void post(Task task);

private:
    void drain();

    TaskRuntime& runtime_;
    Pool pool_;
    std::mutex mutex_;
    std::deque<Task> queue_;
    bool running_ = false;
};

}  // namespace tarnivell::util
