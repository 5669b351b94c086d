#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/desktop_notifier.hpp"

namespace tarnivell::notifications {

// Shows desktop notifications; holds nothing but its platform notifier. The
// notification lock lets one notification run at a time.
class NotificationService {
public:
    explicit NotificationService(std::shared_ptr<platform::DesktopNotifier> notifier);

    // The session bus notifier (5 s call time-out).
    static NotificationService make_default();

    // Success, or one of the two failure texts.
    std::expected<void, std::string> show(const std::string& title, const std::string& body);

private:
    std::shared_ptr<platform::DesktopNotifier> notifier_;
};

}  // namespace tarnivell::notifications
