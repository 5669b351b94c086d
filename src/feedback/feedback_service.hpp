#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "contracts/app_error.hpp"
#include "contracts/telemetry.hpp"
#include "platform/http_client.hpp"

namespace tarnivell::feedback {

using contracts::FeedbackSubmission;
using contracts::FeedbackSubmitResult;

inline constexpr const char* kQueueFileName = "feedback-submissions.jsonl";

// The compact JSON payload that is posted and queued (keys sorted, all eleven present).
std::string encode_payload(const std::string& anonymous_id, const std::string& locale,
                           const FeedbackSubmission& submission);

// Appends one line to the queue file in a single write; a short write is
// undone, so the file never holds a torn line.
[[nodiscard]] Status append_queue_line(const std::filesystem::path& folder, const std::string& payload_text);

class FeedbackService {
public:
    FeedbackService(std::optional<std::string> endpoint, std::shared_ptr<platform::HttpClient> http);

    // Reads TARNIVELL_FEEDBACK_ENDPOINT.
    static FeedbackService make_default();

    // TARNIVELL_FEEDBACK_ENDPOINT when set, UTF-8 and not blank, untrimmed.
    static std::optional<std::string> endpoint_from_environment();

    // Posts the payload, or queues it locally when there is no endpoint, the
    // endpoint answers 5xx or cannot be reached. The service keeps no folder
    // of its own: the caller passes the Application Support folder, which the
    // storage service owns. The caller holds the feedback lock.
    [[nodiscard]] Result<FeedbackSubmitResult> submit(const std::string& anonymous_id, const std::string& locale,
                                                      const FeedbackSubmission& submission,
                                                      const std::filesystem::path& support_folder);

    const std::optional<std::string>& endpoint() const { return endpoint_; }

private:
    std::optional<std::string> endpoint_;
    std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace tarnivell::feedback
