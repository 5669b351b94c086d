#pragma once

#include <map>
#include <string>

namespace tarnivell::commands {

struct AppState;

// Records one usage event: takes the analytics lock, then the storage lock,
// reads the telemetry flag, locale and anonymous id, and hands the event to
// the analytics service. Never fails. The caller holds neither of the two
// locks (it may hold the notification lock).
void track_event_internal(const std::string& event_name, std::map<std::string, std::string> properties,
                          AppState& state);

// Application exit: the usage events still being sent (the session's end,
// sent at quit) get up to 2 s to reach the server before the process ends.
void await_usage_events_at_exit(AppState& state);

}  // namespace tarnivell::commands
