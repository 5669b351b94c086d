#pragma once

namespace tarnivell::feedback {

// Placeholder until the service lands; the owning module replaces this file.
class FeedbackService {
public:
    static FeedbackService make_default() { return FeedbackService{}; }
};

}  // namespace tarnivell::feedback
