/*
 * Defines the records for feedback, analytics state and the outcome of a diagnostic export, each a
 * plain value paired with a table of its JSON keys. They hold results and input for other code and
 * do no work of their own. Feedback goes in as a FeedbackSubmission and is answered by a
 * FeedbackSubmitResult, while DiagnosticExportResult is filled by write_package in the diagnostics
 * code.
 */
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "json/record.hpp"

namespace tarnivell::contracts {

// What the user submits in the feedback dialog; any text is accepted.
struct FeedbackSubmission {
    std::string domain;
    std::string industry;
    std::string feedback_type;
    std::string message;
    // Consent and contact text are separate: the type permits one without the other, so readers
    // must look at both.
    bool contact_opt_in = false;
    std::optional<std::string> contact_value;

    friend bool operator==(const FeedbackSubmission&, const FeedbackSubmission&) = default;
};

constexpr auto json_record(std::type_identity<FeedbackSubmission>) {
    using R = FeedbackSubmission;
    // These camelCase keys belong to the command boundary. The queued feedback lines that the
    // diagnostic package reads use snake_case keys such as contact_opt_in, so the two forms are
    // not interchangeable.
    return json::record("FeedbackSubmission",
                        json::required("domain", &R::domain),
                        json::required("industry", &R::industry),
                        json::required("feedbackType", &R::feedback_type),
                        json::required("message", &R::message),
                        json::required("contactOptIn", &R::contact_opt_in),
                        json::optional("contactValue", &R::contact_value));
}

// "remote" or "local_queue".
struct FeedbackSubmitResult {
    std::string delivery_mode;

    friend bool operator==(const FeedbackSubmitResult&, const FeedbackSubmitResult&) = default;
};

constexpr auto json_record(std::type_identity<FeedbackSubmitResult>) {
    using R = FeedbackSubmitResult;
    return json::record("FeedbackSubmitResult", json::required("deliveryMode", &R::delivery_mode));
}

struct AnalyticsRuntimeState {
    bool configured = false;
    // Empty is distinct from an empty string, and the table marks the key as optional to match.
    std::optional<std::string> provider;

    friend bool operator==(const AnalyticsRuntimeState&, const AnalyticsRuntimeState&) = default;
};

constexpr auto json_record(std::type_identity<AnalyticsRuntimeState>) {
    using R = AnalyticsRuntimeState;
    return json::record("AnalyticsRuntimeState",
                        json::required("configured", &R::configured),
                        json::optional("provider", &R::provider));
}

struct AnalyticsLaunchState {
    // Both flags start false, so a default-constructed state asks for no event to be tracked.
    bool should_track_app_installed = false;
    bool should_track_app_first_open = false;
    std::string install_channel;

    friend bool operator==(const AnalyticsLaunchState&, const AnalyticsLaunchState&) = default;
};

constexpr auto json_record(std::type_identity<AnalyticsLaunchState>) {
    using R = AnalyticsLaunchState;
    return json::record("AnalyticsLaunchState",
                        json::required("shouldTrackAppInstalled", &R::should_track_app_installed),
                        json::required("shouldTrackAppFirstOpen", &R::should_track_app_first_open),
                        json::required("installChannel", &R::install_channel));
}

// write_package fills this by position, so reordering these three strings would still compile and
// silently swap their meanings.
struct DiagnosticExportResult {
    std::string path;
    // Equal to the package's exportedAt value, which is also part of the file name.
    std::string saved_at;
    // The same sentence that the package stores under compatibilityReport.
    std::string compatibility_summary;

    friend bool operator==(const DiagnosticExportResult&, const DiagnosticExportResult&) = default;
};

constexpr auto json_record(std::type_identity<DiagnosticExportResult>) {
    using R = DiagnosticExportResult;
    return json::record("DiagnosticExportResult",
                        json::required("path", &R::path),
                        json::required("savedAt", &R::saved_at),
                        json::required("compatibilitySummary", &R::compatibility_summary));
}

}  // namespace tarnivell::contracts
