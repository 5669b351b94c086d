/*
 * Exercises the threading helpers: the one-shot channel, the mutex-owning value with its poisoning
 * and lock order, the task runtime, and the strand that puts tasks in sequence. Worker threads
 * report back through channels or shared state under a mutex, and waits for results carry a time
 * limit so that a broken helper fails a test instead of hanging it. Outcomes that end the process
 * are checked in a child process, by exit code 101 and the message on stderr.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/channel.hpp"
#include "util/locked.hpp"
#include "util/runtime.hpp"

using namespace tarnivell;
using namespace std::chrono_literals;

TEST(OneShotChannel, DeliversAResultFromAWorker) {
    util::OneShotChannel<std::string> ch;
    // The sender moves into the thread's closure. The result may arrive before the thread has
    // ended, so the join is still needed: destroying a joinable std::thread terminates the
    // process.
    std::thread worker([tx = ch.sender()]() mutable { tx.send("frame"); });
    EXPECT_EQ(ch.recv_timeout(10s), "frame");
    worker.join();
}

TEST(OneShotChannel, DropsALateResultAndTellsTimeOutFromAFailedWorker) {
    util::OneShotChannel<int> late;
    // Nobody sends, so the wait runs out after 1 ms. That time-out closes the channel for good:
    // the later send reports false, and a second receive finds nothing.
    EXPECT_EQ(late.recv_timeout_or_error(1ms).error(), util::RecvError::timeout);
    EXPECT_FALSE(late.send(7));  // the receiver has given up
    EXPECT_EQ(late.recv_timeout(1ms), std::nullopt);

    util::OneShotChannel<int> failed;
    // The closure owns the sender, so the sender is destroyed along with it when the thread
    // finishes. That destruction is what the receiver sees as disconnected.
    std::thread worker([tx = failed.sender()] { /* ends without a result */ });
    // Woken by the sender's end, long before the generous time-out.
    EXPECT_EQ(failed.recv_timeout_or_error(60s).error(), util::RecvError::disconnected);
    worker.join();
}

struct Counter {
    int value = 0;
    static Counter make_default() { return Counter{}; }
};

struct Pinned {  // neither copyable nor movable, as some services are
    explicit Pinned(int v) : value(v) {}
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    int value;
};

TEST(Locked, GuardsItsValueAndBuildsImmovableValuesInPlace) {
    // Each guard is a temporary that dies at the end of its statement, so the next lock on the
    // same thread finds the mutex free. The value goes from 0 to 2 to 3.
    util::Locked<Counter> counter("camera", [] { return Counter::make_default(); });
    { counter.lock()->value += 2; }
    { ++(*counter.lock()).value; }
    EXPECT_EQ(counter.lock()->value, 3);

    // The factory returns a prvalue, which C++17 builds directly in its destination. Holding the
    // result in a named variable on the way would need a move, which this type forbids.
    util::Locked<Pinned> pinned("preview", [] { return Pinned(5); });
    EXPECT_EQ(pinned.lock()->value, 5);
}

TEST(Locked, AnExceptionWhileHeldPoisonsAndTheNextAcquisitionIsFatal) {
    // The statement runs in a child process, so the fatal exit leaves the test process running.
    EXPECT_EXIT(
        {
            util::Locked<Counter> storage("storage", [] { return Counter{}; });
            try {
                // The guard is destroyed by unwinding, while the exception is still in flight, and
                // that poisons the mutex. Catching the exception afterwards does not undo it.
                auto guard = storage.lock();
                guard->value = 1;
                throw std::runtime_error("handler failed");
            } catch (const std::exception&) {}
            (void)storage.lock();
        },
        ::testing::ExitedWithCode(101),
        "storage mutex poisoned");
}

TEST(Locked, AnExceptionOutsideTheGuardDoesNotPoison) {
    util::Locked<Counter> storage("storage", [] { return Counter{}; });
    try {
        // The guard is held during the throw, but the inner catch ends the exception first. The
        // guard is then released normally, so poisoning depends on how the guard ends and not on
        // whether something was thrown meanwhile.
        auto guard = storage.lock();
        try {
            throw std::runtime_error("caught inside");
        } catch (const std::exception&) {}
    } catch (...) {}
    EXPECT_FALSE(storage.is_poisoned());
}

// The order runs notification, analytics, storage. A step may be skipped but not reversed or
// repeated, and camera may not be combined with storage in either direction.
TEST(LockOrder, OnlyNotificationAnalyticsStorageNest) {
    using util::lock_order::may_nest;
    EXPECT_TRUE(may_nest("notification", "analytics"));
    EXPECT_TRUE(may_nest("analytics", "storage"));
    EXPECT_TRUE(may_nest("notification", "storage"));
    EXPECT_FALSE(may_nest("storage", "analytics"));
    EXPECT_FALSE(may_nest("analytics", "notification"));
    EXPECT_FALSE(may_nest("storage", "storage"));
    EXPECT_FALSE(may_nest("storage", "camera"));
    EXPECT_FALSE(may_nest("camera", "storage"));
}

TEST(TaskRuntime, RunsTasksOnWorkersAndSurvivesATaskThatThrows) {
    util::TaskRuntime rt(2);
    util::OneShotChannel<std::thread::id> where;
    // An exception that escaped a worker thread would terminate the process, so the second task's
    // answer also shows that this one was contained.
    rt.spawn([] { throw std::runtime_error("task failed"); });
    rt.spawn([tx = where.sender()]() mutable { tx.send(std::this_thread::get_id()); });
    auto id = where.recv_timeout(30s);
    ASSERT_TRUE(id.has_value());
    EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(TaskRuntime, BlockingTasksRunConcurrently) {
    // Each task waits (bounded) for all the others: they all get there only when all
    // run at once. A pool that runs fewer fails here instead of hanging the test.
    constexpr int kTasks = 6;
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int finished = 0;
    };
    // Shared ownership keeps the gate alive for a task that is still running after the test has
    // stopped waiting.
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < kTasks; ++i) {
        util::runtime().spawn_blocking([gate] {
            std::unique_lock lock(gate->mutex);
            ++gate->running;
            gate->changed.notify_all();
            // Waiting releases the mutex, which lets the other tasks in to raise the count.
            // `running` is never lowered, so once it reaches 6 the condition holds for every task,
            // however late it wakes.
            gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->running == kTasks; });
            ++gate->finished;
            gate->changed.notify_all();
        });
    }
    std::unique_lock lock(gate->mutex);
    const bool all_at_once =
        gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->running == kTasks; });
    EXPECT_TRUE(all_at_once) << gate->running << " of " << kTasks << " blocking tasks ran at once";
    // The tasks end before the test does, whatever the outcome.
    gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->finished == gate->running; });
}

// Task 3 throws before it records anything, so 199 of the 200 numbers remain, and they must still
// be strictly rising.
TEST(Strand, RunsItsTasksOneAtATimeInTheOrderPosted) {
    // Four workers would run these side by side and out of order if the strand let them.
    util::TaskRuntime rt(4);
    util::Strand strand(rt);
    constexpr int kTasks = 200;
    struct Seen {
        std::mutex mutex;
        std::vector<int> order;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
    };
    auto seen = std::make_shared<Seen>();
    util::OneShotChannel<bool> done;
    for (int i = 0; i < kTasks; ++i) {
        strand.post([seen, i] {
            if (i == 3) throw std::runtime_error("one task fails; the ones after it still run");
            // fetch_add returns the count from before the addition, so anything but 0 means
            // another task was inside at that moment. The yield that follows gives an overlap more
            // chance to show.
            if (seen->inside.fetch_add(1) != 0) seen->overlapped = true;
            std::this_thread::yield();
            {
                // The vector has its own mutex so that a strand that let tasks overlap would be
                // reported by the flag instead of corrupting the vector.
                std::lock_guard lock(seen->mutex);
                seen->order.push_back(i);
            }
            seen->inside.fetch_sub(1);
        });
    }
    // Posted last, so under the strand's order its answer means that all numbered tasks have run
    // and the results can be read.
    strand.post([tx = done.sender()]() mutable { tx.send(true); });
    ASSERT_TRUE(done.recv_timeout(30s).has_value());
    EXPECT_FALSE(seen->overlapped);
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->order.size(), static_cast<std::size_t>(kTasks - 1));
    for (std::size_t k = 1; k < seen->order.size(); ++k) EXPECT_LT(seen->order[k - 1], seen->order[k]);
}

TEST(LockOrder, CheckedAcquisitionsAllowTheOneOrderAndStopAnyOther) {
    util::lock_order::set_enabled(true);
    util::Locked<Counter> notification("notification", [] { return Counter{}; });
    util::Locked<Counter> analytics("analytics", [] { return Counter{}; });
    util::Locked<Counter> storage("storage", [] { return Counter{}; });
    util::Locked<Counter> camera("camera", [] { return Counter{}; });
    {
        // The guards stay alive together until the block ends, so this is real nesting. The blocks
        // after it release each guard before the next is taken.
        auto n = notification.lock();
        auto a = analytics.lock();
        auto s = storage.lock();
    }
    {  // one after another is always fine
        { auto s = storage.lock(); }
        { auto c = camera.lock(); }
        { auto a = analytics.lock(); }
    }
    // These are two separate mutexes and both are free, so the second lock would not block by
    // itself. The exit comes from the order check alone.
    EXPECT_EXIT(
        {
            auto s = storage.lock();
            auto a = analytics.lock();
        },
        ::testing::ExitedWithCode(101),
        "lock order violated: analytics taken while holding storage");
    EXPECT_EXIT(
        {
            auto s = storage.lock();
            auto c = camera.lock();
        },
        ::testing::ExitedWithCode(101),
        "lock order violated: camera taken while holding storage");
}

TEST(LockOrder, IsCheckedInEveryTestAndInTheProcessesItStarts) {
    EXPECT_TRUE(util::lock_order::enabled());
    // A child process inherits the environment, so the variable carries the setting to programs
    // the tests start.
    const char* exported = std::getenv("TARNIVELL_CHECK_LOCK_ORDER");
    ASSERT_NE(exported, nullptr);
    EXPECT_STREQ(exported, "1");
}
