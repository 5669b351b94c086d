#pragma once

#include <map>
#include <optional>
#include <string>

#include "contracts/app_error.hpp"
#include "contracts/telemetry.hpp"

namespace tarnivell::commands {

struct AppState;

// Under the analytics lock: configured when both a tracking address and a
// site id are known; provider "matomo" then, else none.
contracts::AnalyticsRuntimeState get_analytics_runtime_state(AppState& state);

}  // namespace tarnivell::commands
