#pragma once

namespace tarnivell::analytics {

// Placeholder until the service lands; the owning module replaces this file.
class AnalyticsService {
public:
    static AnalyticsService make_default() { return AnalyticsService{}; }
};

}  // namespace tarnivell::analytics
