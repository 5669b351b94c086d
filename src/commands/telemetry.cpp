/*
 * Answers the page's requests for usage events, feedback, the diagnostic package and notifications
 * by moving values between the services held in AppState. Where one service needs data from
 * another, the data is copied out in an inner block, whose end releases that lock before the next
 * is taken. Notifications differ: their lock stays held while the event is recorded, which takes
 * the analytics lock and then the storage lock.
 */
#include "commands/telemetry.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "commands/app_state.hpp"
#include "commands/tracking.hpp"
#include "diagnostics/package.hpp"
#include "diagnostics/probes.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::commands {

void track_analytics_event(const std::string& event_name, std::optional<std::map<std::string, std::string>> properties,
                           AppState& state) {
    // Missing properties become an empty map, so the tracking step gets a map either way.
    track_event_internal(event_name, properties ? std::move(*properties) : std::map<std::string, std::string>{}, state);
}

contracts::AnalyticsRuntimeState get_analytics_runtime_state(AppState& state) {
    auto analytics = state.analytics.lock();
    contracts::AnalyticsRuntimeState result;
    result.configured = analytics->configured();
    if (result.configured) result.provider = "matomo";
    return result;
}

Result<contracts::FeedbackSubmitResult> submit_feedback(const contracts::FeedbackSubmission& submission,
                                                        AppState& state) {
    // Declared outside the block so that the copies outlive the storage lock.
    std::string anonymous_id;
    std::string locale;
    std::filesystem::path support_folder;
    {
        auto storage = state.storage.lock();
        anonymous_id = storage->anonymous_id();
        locale = storage->settings().locale;
        // The queue sits beside the state file.
        support_folder = storage->state_folder();
    }
    auto feedback = state.feedback.lock();
    // The guard lives until submit returns, so submissions run one at a time.
    return feedback->submit(anonymous_id, locale, submission, support_folder);
}

Result<contracts::DiagnosticExportResult> export_diagnostic_package(AppState& state) {
    constexpr std::uint64_t kRecentMediaInPackage = 20;
    diagnostics::PackageInputs in;
    // Stamped before the gathering, so it marks the start of the export, not the moment of
    // writing.
    in.exported_at = util::now_millis_string();
    {
        auto storage = state.storage.lock();
        in.settings = storage->settings();
        in.media_state = storage->media_directory_state();
        // Files deleted outside the app leave the list here as at any listing.
        in.recent_media = storage->list_recent_media(kRecentMediaInPackage);
        in.rtsp_history = storage->rtsp_history();
        in.support_folder = storage->state_folder();
    }
    diagnostics::probe_sources(state.camera, in);
    {
        auto feedback = state.feedback.lock();
        // Bound by reference, so it is read while the guard lives. Only a yes or no enters the
        // package, and a blank address counts as no.
        const auto& endpoint = feedback->endpoint();
        in.remote_feedback_endpoint_configured = endpoint.has_value() && !util::is_blank(*endpoint);
    }
    return diagnostics::write_package(in);
}

void show_local_notification(const std::string& title, const std::string& body, const std::string& notification_type,
                             AppState& state) {
    auto notification = state.notification.lock();
    if (notification->show(title, body)) {
        track_event_internal("local_notification_shown", {{"notification_type", notification_type}}, state);
    } else {
        log::write(fmt::format(
            "[notifications] skipped {} {}", log::kv("notification_type", notification_type), log::kv("title", title)));
    }
}

}  // namespace tarnivell::commands
