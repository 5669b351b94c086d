#pragma once

#include <map>
#include <optional>
#include <string>

#include "contracts/app_error.hpp"
#include "contracts/telemetry.hpp"

namespace tarnivell::commands {

struct AppState;

// Hands the page's event to the shared tracking step; never fails.
void track_analytics_event(const std::string& event_name, std::optional<std::map<std::string, std::string>> properties,
                           AppState& state);

// Under the analytics lock: configured when both a tracking address and a
// site id are known; provider "matomo" then, else none.
contracts::AnalyticsRuntimeState get_analytics_runtime_state(AppState& state);

// Copies the anonymous id, the locale setting and the Application Support
// folder under the storage lock, releases it, then submits under the
// feedback lock (network request included).
[[nodiscard]] Result<contracts::FeedbackSubmitResult> submit_feedback(const contracts::FeedbackSubmission& submission,
                                                                      AppState& state);

// The diagnostic package: gathers under the storage lock, then the camera lock
// (taken for each open, resolve and close, let go across every listing and
// probe), then the feedback lock, never two at once; builds and writes the
// package with no lock held.
[[nodiscard]] Result<contracts::DiagnosticExportResult> export_diagnostic_package(AppState& state);

// Shows the notification under the notification lock and, still holding it,
// records "local_notification_shown"; a failure only logs the skip line.
void show_local_notification(const std::string& title, const std::string& body, const std::string& notification_type,
                             AppState& state);

}  // namespace tarnivell::commands
