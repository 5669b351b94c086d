// The source monitor's passes against scripted listings, and its thread against the
// fake camera library's script being edited (plug and unplug).
#include "source_monitor/source_monitor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "../camera/test_support.hpp"
#include "camera/camera_service.hpp"
#include "platform/camera_backend_fake.hpp"
#include "util/log.hpp"

using namespace tarnivell;
using contracts::SourceInfo;
using contracts::SourceType;

namespace {

// Stores each event as one string, the name, a space and the JSON payload, so a test can compare a
// whole sequence at once. emit may run on the monitor's thread while the test waits, so mutex_
// guards events_ and cv_ wakes the waiter.
class RecordingSink : public shell::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + payload_json);
        cv_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Here n is the total since the sink was made, not the number of new events. An event that
    // came before the call therefore counts, and a timeout returns false.
    bool wait_for_count(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

SourceInfo cam(const std::string& id, const std::string& name = "Cam") {
    return SourceInfo{id, SourceType::uvc, name, true, true, true, true};
}

// Hands out one prepared listing per pass.
struct ScriptedLister {
    // Held by shared pointer because the lister's closure keeps its own reference: copies of that
    // closure drain one queue, and listings added after lister() are still seen.
    std::shared_ptr<std::deque<Result<std::vector<SourceInfo>>>> passes =
        std::make_shared<std::deque<Result<std::vector<SourceInfo>>>>();
    source_monitor::Lister lister() {
        // There is no check for an empty queue, and front() on an empty deque is undefined, so a
        // test must add at least as many listings as it runs passes.
        return [passes = passes] {
            auto next = passes->front();
            passes->pop_front();
            return next;
        };
    }
    void add(std::vector<SourceInfo> listing) { passes->push_back(std::move(listing)); }
    void add_failure() {
        passes->push_back(fail("CAMERA_OPEN_FAILED", "Unable to enumerate local camera devices. Device busy"));
    }
};

// The text must match the payload byte for byte, key order and missing spaces included. The id
// goes in unescaped, so test ids must not contain quotes or backslashes.
std::string attached(const std::string& id) {
    return "source/attached {\"sourceId\":\"" + id + "\",\"sourceType\":\"uvc\"}";
}
std::string detached(const std::string& id) {
    return "source/detached {\"sourceId\":\"" + id + "\",\"sourceType\":\"uvc\"}";
}

}  // namespace

TEST(SourceMonitorPass, FirstListingIsSilentThenChangesAreReportedAttachedFirst) {
    auto sink = std::make_shared<RecordingSink>();
    ScriptedLister script;
    script.add({cam("uvc:index:0")});
    script.add({cam("uvc:index:0")});
    script.add({cam("uvc:index:1", "Scope B"), cam("uvc:index:0"), cam("uvc:index:2", "Scope C")});
    script.add({cam("uvc:index:2")});  // renumbered: the ids that vanished are detached
    source_monitor::SourceMonitor monitor(script.lister(), sink);
    log::Capture logs;
    for (int i = 0; i < 4; ++i) monitor.pass();
    // Pass 1 sets the baseline {0} and pass 2 changes nothing. Pass 3 finds 1 and 2 new, in
    // listing order. Pass 4 lists 2 alone, so 0 and 1 are detached, in that order although pass 3
    // listed 1 before 0.
    EXPECT_EQ(sink->events(),
              (std::vector<std::string>{
                  attached("uvc:index:1"), attached("uvc:index:2"), detached("uvc:index:0"), detached("uvc:index:1")}));
    EXPECT_EQ(logs.text(),
              "[source-monitor] watching count=1\n"
              "[source-monitor] attached source_id=\"uvc:index:1\" name=\"Scope B\"\n"
              "[source-monitor] attached source_id=\"uvc:index:2\" name=\"Scope C\"\n"
              "[source-monitor] detached source_id=\"uvc:index:0\"\n"
              "[source-monitor] detached source_id=\"uvc:index:1\"\n");
}

TEST(SourceMonitorPass, FailedListingsKeepTheKnownIds) {
    auto sink = std::make_shared<RecordingSink>();
    ScriptedLister script;
    script.add_failure();                                  // nothing known yet
    script.add({cam("uvc:index:0")});                      // first success: silent
    script.add_failure();                                  // a camera plugged in during this pass ...
    script.add({cam("uvc:index:0"), cam("uvc:index:5")});  // ... is reported now
    source_monitor::SourceMonitor monitor(script.lister(), sink);
    log::Capture logs;
    monitor.pass();
    monitor.pass();
    EXPECT_TRUE(sink->events().empty()) << "the first success after failures is silent";
    monitor.pass();
    monitor.pass();
    // If the second failure had cleared the known ids, index 0 would be reported here too, or this
    // pass would count as a new silent baseline and report nothing.
    EXPECT_EQ(sink->events(), (std::vector<std::string>{attached("uvc:index:5")}));
    EXPECT_NE(logs.text().find(
                  "[source-monitor] unable to refresh source list code=\"CAMERA_OPEN_FAILED\" message=\"Unable to "
                  "enumerate local camera devices. Device busy\"\n"),
              std::string::npos);
}

TEST(SourceMonitorThread, EditingTheFakeCameraListIsSeenAsPlugAndUnplug) {
    test::TempDir dir;
    nlohmann::json one = {{"devices", {{{"name", "Bench Scope"}, {"index", 0}}}}};
    nlohmann::json two = {{"devices", {{{"name", "Bench Scope"}, {"index", 0}}, {{"name", "Otoscope"}, {"index", 4}}}}};
    const auto path = test_support::write_script(dir, one);
    auto backend = std::make_shared<platform::FakeCameraBackend>(path);
    auto sink = std::make_shared<RecordingSink>();
    // The thread runs until the process ends. Once this test is over its lister
    // parks it, so it neither reads the removed folder nor logs into later tests.
    struct Gate {
        // Shared with the lister through a shared_ptr, since the thread's closure outlives the
        // test function and its locals.
        std::mutex mutex;
        std::condition_variable listed;
        bool done = false;
        int listings = 0;
    };
    auto gate = std::make_shared<Gate>();
    source_monitor::start_source_monitor(
        sink,
        [backend, gate] {
            std::unique_lock lock(gate->mutex);
            while (gate->done) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::hours(1));
                lock.lock();
            }
            // The listing runs with the gate's mutex held. When the test later takes that mutex to
            // set done, no listing can be half way through reading the script, and the next call
            // parks instead.
            auto sources = camera::discover_uvc_sources(*backend);
            ++gate->listings;
            gate->listed.notify_all();
            return sources;
        },
        std::chrono::milliseconds(20));
    {
        // The first listing is the baseline: the plug must come after it to be seen as one.
        std::unique_lock lock(gate->mutex);
        // The predicate tests a counter, so a first listing that finished before this wait began
        // is not missed.
        ASSERT_TRUE(gate->listed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->listings > 0; }));
    }
    test_support::write_script(dir, two);
    const bool plugged = sink->wait_for_count(1);
    test_support::write_script(dir, one);
    // Skips the second wait when the plug was not seen, so a failing run does not spend another
    // ten seconds.
    const bool unplugged = plugged && sink->wait_for_count(2);
    {
        std::lock_guard lock(gate->mutex);
        // Set before the assertion below, which leaves the test on failure: the thread has to be
        // parked in that case too.
        gate->done = true;
    }
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(sink->events(), (std::vector<std::string>{attached("uvc:index:4"), detached("uvc:index:4")}));
}
