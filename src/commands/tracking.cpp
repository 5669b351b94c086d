/*
 * Passes usage events to the analytics service together with the stored settings, and waits for
 * pending sends at exit.
 */
#include "commands/tracking.hpp"

#include "commands/app_state.hpp"

namespace tarnivell::commands {

void track_event_internal(const std::string& event_name, std::map<std::string, std::string> properties,
                          AppState& state) {
    auto analytics = state.analytics.lock();
    auto storage = state.storage.lock();
    const auto& settings = storage->settings();
    analytics->track(
        settings.telemetry_enabled, storage->anonymous_id(), settings.locale, event_name, std::move(properties));
}

void await_usage_events_at_exit(AppState& state) {
    // The temporary guard lasts until the statement ends, so the analytics lock is held throughout
    // the wait.
    state.analytics.lock()->wait_for_sends(std::chrono::seconds(2));
}

}  // namespace tarnivell::commands
