#pragma once

#include <map>
#include <string>

namespace tarnivell::commands {

struct AppState;

// Records one usage event: takes the analytics lock, then the storage lock,
// reads the telemetry flag, locale and anonymous id, and hands the event to
// the analytics service. Never fails. The caller holds neither of the two
// locks (it may hold the notification lock).
void track_event_internal(AppState& state, const std::string& event_name,
                          std::map<std::string, std::string> properties);

}  // namespace tarnivell::commands
