/*
 * Polls the local cameras from one background thread and reports the differences between listings
 * to the page. start_source_monitor moves a SourceMonitor into the thread, which calls pass() and
 * then sleeps, over and over. The known ids live in that moved object and are touched by this
 * thread alone, so they need no lock.
 */
#include "source_monitor/source_monitor.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "camera/camera_service.hpp"
#include "json/json.hpp"
#include "util/fatal.hpp"
#include "util/log.hpp"
#include "util/os.hpp"

namespace tarnivell::source_monitor {

namespace {

void emit(shell::EventSink& sink, std::string_view event, const std::string& id) {
    sink.emit(event, json::to_compact(contracts::SourceEventPayload{id, contracts::SourceType::uvc}));
}

}  // namespace

SourceMonitor::SourceMonitor(Lister lister, std::shared_ptr<shell::EventSink> sink)
    : lister_(std::move(lister)), sink_(std::move(sink)) {}

void SourceMonitor::pass() {
    auto listed = lister_();
    if (!listed) {
        log::write(fmt::format("[source-monitor] unable to refresh source list {} {}",
                               log::kv("code", listed.error().code),
                               log::kv("message", listed.error().message)));
        return;
    }
    std::set<std::string> ids;
    for (const auto& source : *listed) ids.insert(source.id);
    // An unset value differs from an empty set: if the first listing finds no camera, the baseline
    // is empty and the next camera plugged in is announced.
    if (!known_) {
        // The baseline: a camera plugged in before this is not announced.
        log::write(fmt::format("[source-monitor] watching count={}", ids.size()));
        known_ = std::move(ids);
        return;
    }
    // With known ids {a, b} and a listing of {b, c}, this loop reports c as attached and the next
    // one reports a as detached.
    for (const auto& source : *listed) {
        if (known_->contains(source.id)) continue;
        log::write(fmt::format(
            "[source-monitor] attached {} {}", log::kv("source_id", source.id), log::kv("name", source.name)));
        // Without a sink the change is still logged and remembered.
        if (sink_) emit(*sink_, "source/attached", source.id);
    }
    for (const auto& id : *known_) {
        if (ids.contains(id)) continue;
        log::write(fmt::format("[source-monitor] detached {}", log::kv("source_id", id)));
        if (sink_) emit(*sink_, "source/detached", id);
    }
    // Replaced after both loops, as each compares against the previous listing.
    known_ = std::move(ids);
}

void start_source_monitor(std::shared_ptr<shell::EventSink> sink, Lister lister, std::chrono::milliseconds period) {
    try {
        // The lambda is mutable because pass() changes the monitor it holds.
        std::thread([monitor = SourceMonitor(std::move(lister), std::move(sink)), period]() mutable {
            util::name_this_thread("source-monitor");
            for (;;) {
                monitor.pass();
                // The pause starts when a pass ends, so a slow listing delays the next one and two
                // passes do not overlap.
                std::this_thread::sleep_for(period);
            }
        }).detach();
    } catch (const std::system_error&) {
        util::fatal("source monitor thread should start");
    }
}

void start_source_monitor(std::shared_ptr<shell::EventSink> sink) {
    start_source_monitor(std::move(sink), [] { return camera::discover_uvc_sources(); }, std::chrono::seconds(3));
}

}  // namespace tarnivell::source_monitor
