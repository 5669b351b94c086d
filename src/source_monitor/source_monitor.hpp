#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/source.hpp"
#include "shell/event_sink.hpp"

// Watches the local cameras and tells the page "source/attached" and
// "source/detached", comparing source ids of successive listings.
namespace tarnivell::source_monitor {

using Lister = std::function<Result<std::vector<contracts::SourceInfo>>()>;

// One listing and its comparison with the last successful one. The first
// successful listing only sets the known ids; a failed one is logged and changes nothing.
class SourceMonitor {
public:
    SourceMonitor(Lister lister, std::shared_ptr<shell::EventSink> sink);
    void pass();

private:
    Lister lister_;
    std::shared_ptr<shell::EventSink> sink_;
    std::optional<std::set<std::string>> known_;
};

// Starts the detached thread "source-monitor" listing through camera::discover_uvc_sources
// every 3 s; it runs until the process ends.
void start_source_monitor(std::shared_ptr<shell::EventSink> sink);

// The same with another lister and period (tests).
void start_source_monitor(std::shared_ptr<shell::EventSink> sink, Lister lister, std::chrono::milliseconds period);

}  // namespace tarnivell::source_monitor
