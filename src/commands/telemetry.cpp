#include "commands/telemetry.hpp"

#include "commands/app_state.hpp"

namespace tarnivell::commands {

contracts::AnalyticsRuntimeState get_analytics_runtime_state(AppState& state) {
    auto analytics = state.analytics.lock();
    contracts::AnalyticsRuntimeState result;
    result.configured = analytics->configured();
    if (result.configured) result.provider = "matomo";
    return result;
}

}  // namespace tarnivell::commands
