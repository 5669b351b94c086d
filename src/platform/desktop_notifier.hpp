#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace tarnivell::platform {

struct NotifyFailure {
    enum class Kind {
        bus_unreachable,  // no session bus to talk to
        call_failed,      // the bus answered the call with an error, or not in time
    };
    Kind kind;
    std::string detail;
};

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual std::expected<void, NotifyFailure> notify(const std::string& title, const std::string& body) = 0;
};

// One org.freedesktop.Notifications.Notify call on the session bus, with
// typed arguments, over a connection of its own, bounded by `timeout`.
std::shared_ptr<DesktopNotifier> make_dbus_notifier(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tarnivell::platform
