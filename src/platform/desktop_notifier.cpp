/*
 * Shows a desktop notification by calling the notification service over D-Bus. notify() finds the
 * session bus address, opens a connection, sends both texts as UTF-8 and waits for the reply, so
 * it blocks its caller. A failure before the connection stands is reported as bus_unreachable, one
 * after it as call_failed. Nothing but the time-out is kept between calls.
 */
#include "platform/desktop_notifier.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "util/text.hpp"

namespace tarnivell::platform {
namespace {

// Takes ownership of the error: the text is copied before the free, so callers must not touch the
// pointer afterwards. A null error, or one without a message, gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The session bus address without GLib's fallback of launching a bus
// (which would start a process behind the process runner's back).
std::optional<std::string> session_bus_address() {
    // A variable that is set but empty counts as unset, so the runtime folder is tried next.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::string(address);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code ec;
        if (std::filesystem::is_socket(socket, ec)) {
            // D-Bus addresses reserve characters such as ',' and ';', so the path is escaped; a
            // plain /run/user/1000/bus gives unix:path=/run/user/1000/bus.
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

class DbusNotifier final : public DesktopNotifier {
public:
    explicit DbusNotifier(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    std::expected<void, NotifyFailure> notify(const std::string& title, const std::string& body) override {
        auto address = session_bus_address();
        if (!address) {
            return std::unexpected(
                NotifyFailure{NotifyFailure::Kind::bus_unreachable, "no session bus address is set"});
        }
        GError* error = nullptr;
        // The message-bus flag makes GLib say Hello on connecting; without it the bus would not
        // route the call.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* connection =
            g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
        if (!connection)
            return std::unexpected(NotifyFailure{NotifyFailure::Kind::bus_unreachable, take_message(error)});

        // D-Bus strings must be UTF-8; the texts come from JSON, but stay safe.
        std::string summary = util::utf8_lossy(title);
        std::string text = util::utf8_lossy(body);
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // Consumes both builders, giving empty arrays for actions and hints; the call below then
        // takes the floating tuple, so none of them is freed here. The id 0 replaces no earlier
        // notification, and -1 leaves the display time to the server.
        GVariant* args =
            g_variant_new("(susssasa{sv}i)", "Tarnivell", 0u, "", summary.c_str(), text.c_str(), &actions, &hints, -1);
        GVariant* reply = g_dbus_connection_call_sync(connection,
                                                      "org.freedesktop.Notifications",
                                                      "/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications",
                                                      "Notify",
                                                      args,
                                                      G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE,
                                                      static_cast<gint>(timeout_.count()),
                                                      nullptr,
                                                      &error);
        // Starts out as success; only a missing reply changes it.
        std::expected<void, NotifyFailure> outcome;
        if (reply) {
            g_variant_unref(reply);
        } else {
            outcome = std::unexpected(NotifyFailure{NotifyFailure::Kind::call_failed, take_message(error)});
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return outcome;
    }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_dbus_notifier(std::chrono::milliseconds timeout) {
    return std::make_shared<DbusNotifier>(timeout);
}

}  // namespace tarnivell::platform
