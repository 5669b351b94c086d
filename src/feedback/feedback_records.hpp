/*
 * Plain data for feedback: what is submitted, and by which way it was delivered.
 */
#pragma once

#include <optional>
#include <string>

namespace tarnivell::feedback {

struct FeedbackSubmission {
    std::string domain;
    std::string industry;
    std::string feedback_type;
    std::string message;
    bool contact_opt_in = false;
    std::optional<std::string> contact_value;
};

struct FeedbackSubmitResult {
    std::string delivery_mode;  // "remote" or "local_queue"
};

}  // namespace tarnivell::feedback
