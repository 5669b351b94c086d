#include "notifications/notification_service.hpp"

#include <fmt/format.h>

namespace tarnivell::notifications {

NotificationService::NotificationService(std::shared_ptr<platform::DesktopNotifier> notifier)
    : notifier_(std::move(notifier)) {}

NotificationService NotificationService::make_default() {
    return NotificationService(platform::make_dbus_notifier());
}

std::expected<void, std::string> NotificationService::show(const std::string& title, const std::string& body) {
    // Typed D-Bus arguments carry the texts as they are: no script text is
    // built, so nothing needs escaping.
    auto shown = notifier_->notify(title, body);
    if (shown) return {};
    if (shown.error().kind == platform::NotifyFailure::Kind::bus_unreachable) {
        return std::unexpected(
            fmt::format("Unable to invoke the desktop notification service. {}", shown.error().detail));
    }
    return std::unexpected(std::string("The desktop notification service exited with a failure status."));
}

}  // namespace tarnivell::notifications
