// Ordered commands keep the order of their lane, and lanes do not wait for each other;
// a joining command's calls that come while one is pending share its answer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/app_state.hpp"
#include "../support/temp_dir.hpp"
#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"

namespace tarnivell {
namespace {

using namespace std::chrono_literals;

// A latch the test opens; handlers wait on it (bounded, so a broken test ends).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 60s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What the handlers did, in order, and the answers, as they came.
class Journal {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    // Waits (bounded) until `line` is in the journal; the lines so far.
    std::vector<std::string> until(const std::string& line) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 60s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

struct Lanes : ::testing::Test {
    static void SetUpTestSuite() {
        home_.emplace("tarnivell-lanes");
        state_ = new commands::AppState(test::FolderServices{home_->path()});  // lives on, as in the app
    }

    void call(const std::vector<bridge::CommandEntry>& table, const std::string& name) {
        bridge::Invoke invoke{name, nlohmann::json::object(), {}};
        auto journal = journal_;
        invoke.responder.resolve = [journal, name](std::string json) { journal->add("answer " + name + " " + json); };
        invoke.responder.reject = [journal, name](std::string json) { journal->add("refused " + name + " " + json); };
        ASSERT_TRUE(bridge::dispatch_in(table, *state_, std::move(invoke)));
    }

    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    static inline std::optional<test::TempDir> home_;
    static inline commands::AppState* state_ = nullptr;
};

TEST_F(Lanes, ALaneRunsItsCallsInOrderAndOtherLanesMeanwhile) {
    auto gate = std::make_shared<Gate>();
    auto journal = journal_;
    const std::vector<bridge::CommandEntry> table = {
        bridge::ordered_command("a",
                                "slow",
                                {},
                                [gate, journal] {
                                    journal->add("ran slow");
                                    gate->wait();
                                    return std::string("slow");
                                }),
        bridge::ordered_command("a", "after_slow", {}, [journal] { journal->add("ran after_slow"); }),
        bridge::ordered_command("b", "other_lane", {}, [journal] { journal->add("ran other_lane"); }),
    };
    call(table, "slow");
    journal_->until("ran slow");
    call(table, "after_slow");
    call(table, "other_lane");
    auto seen = journal_->until("answer other_lane null");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ran after_slow"), 0) << "it waits for the call before it";
    gate->open();
    seen = journal_->until("answer after_slow null");
    const auto at = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) - seen.begin(); };
    EXPECT_LT(at("answer slow \"slow\""), at("ran after_slow"));
}

TEST_F(Lanes, CallsThatComeWhileOneIsPendingShareItsAnswer) {
    auto gate = std::make_shared<Gate>();
    auto journal = journal_;
    auto runs = std::make_shared<std::uint32_t>(0);
    const std::vector<bridge::CommandEntry> table = {
        bridge::joined_command("c",
                               "choose",
                               {},
                               [gate, journal, runs] {
                                   journal->add("ran choose");
                                   gate->wait();
                                   return ++*runs;
                               }),
        bridge::ordered_command("c", "read", {}, [journal, runs] { return *runs; }),
    };
    call(table, "choose");
    journal_->until("ran choose");
    call(table, "choose");
    call(table, "read");
    call(table, "choose");
    gate->open();
    auto seen = journal_->until("answer read 1");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ran choose"), 1) << "one run for the three calls";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "answer choose 1"), 3);
    // The read was sent after the first choice: it runs once that has answered.
    EXPECT_LT(std::find(seen.begin(), seen.end(), "answer choose 1") - seen.begin(),
              std::find(seen.begin(), seen.end(), "answer read 1") - seen.begin());

    // Once answered, the next call runs the handler again.
    call(table, "choose");
    seen = journal_->until("answer choose 2");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ran choose"), 2);
}

}  // namespace
}  // namespace tarnivell
