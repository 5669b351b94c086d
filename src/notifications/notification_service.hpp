#pragma once

namespace tarnivell::notifications {

// Placeholder until the service lands; the owning module replaces this file.
class NotificationService {
public:
    static NotificationService make_default() { return NotificationService{}; }
};

}  // namespace tarnivell::notifications
