/*
 * Checks what the notification service sends over the session bus and which text it returns when
 * that fails. The tests run against a private bus whose fake server answers, fails or hangs,
 * against a bus with no server, and against addresses where no bus listens. Failures come in two
 * kinds: a fixed text once the bus was reached, and a prefix followed by a detail when it was not.
 * The environment is shared by the whole process, so the test that changes it also restores it.
 */
#include "notifications/notification_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/peer_process.hpp"

using namespace tarnivell;
using namespace std::chrono_literals;

TEST(NotificationService, OneTypedNotifyCallCarriesTextsUnchanged) {
    test::PrivateSessionBus bus;
    test::FakeNotificationServer server;
    auto service = notifications::NotificationService::make_default();
    struct Case {
        std::string title;
        std::string body;
    };
    // Quotes, a backslash, a line break, empty texts, non-ASCII letters and markup must all arrive
    // unescaped and unaltered.
    const Case cases[] = {
        {R"(Say "hi" \ bye)", "line one\nline \"two\""},
        {"", ""},
        {"录像已保存", "<b>not markup</b> & more"},
    };
    for (const auto& c : cases) ASSERT_TRUE(service.show(c.title, c.body).has_value()) << c.title;
    auto calls = server.calls();
    // Exactly one call per case also keeps the index into the cases within range below, where
    // calls are matched to cases by position.
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto call = nlohmann::json::parse(calls[i]);
        EXPECT_EQ(call["summary"], cases[i].title);
        EXPECT_EQ(call["body"], cases[i].body);
        EXPECT_EQ(call["app_name"], "Tarnivell");
        // Zero asks for a new notification instead of replacing an earlier one, and the time-out
        // of -1 leaves the display time to the server.
        EXPECT_EQ(call["replaces_id"], 0);
        EXPECT_EQ(call["actions"], nlohmann::json::array());
        EXPECT_EQ(call["expire_timeout"], -1);
    }
}

// No server, a server that returns an error and one that never answers all end in the same text,
// so callers can't tell them apart.
TEST(NotificationService, CallFailuresGiveTheFailureStatusText) {
    test::PrivateSessionBus bus;
    const std::string expected = "The desktop notification service exited with a failure status.";
    {
        // Nobody owns the name, and the bus starts no service for it.
        auto result = notifications::NotificationService::make_default().show("t", "b");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), expected);
    }
    {
        // Each server lives in its own block, so it is gone before the next one starts on the same
        // bus.
        test::FakeNotificationServer server("fail");
        auto result = notifications::NotificationService::make_default().show("t", "b");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), expected);
        // One recorded call shows that the request did reach the server and was not repeated after
        // the error.
        EXPECT_EQ(server.calls().size(), 1u);
    }
    {
        // A server that never answers is cut off by the call time-out.
        test::FakeNotificationServer server("hang");
        // The short limit of 300 ms keeps the test from sitting through the default time-out.
        notifications::NotificationService service(platform::make_dbus_notifier(300ms));
        auto result = service.show("t", "b");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), expected);
    }
}

TEST(NotificationService, UnreachableBusGivesTheInvokeText) {
    test::TempDir dir;
    // Saves both variables when constructed and puts them back when destroyed, which also covers
    // the early return of a failed ASSERT. It must be created before the first setenv, or it would
    // save the test's own values.
    struct RestoreEnv {
        // An empty optional means the variable was not set; put() then removes it instead of
        // leaving an empty value behind.
        std::optional<std::string> bus, runtime;
        static std::optional<std::string> get(const char* n) {
            const char* v = std::getenv(n);
            // The text is copied because a later setenv may invalidate the pointer that getenv
            // returned.
            return v ? std::optional<std::string>(v) : std::nullopt;
        }
        static void put(const char* n, const std::optional<std::string>& v) {
            if (v)
                ::setenv(n, v->c_str(), 1);
            else
                ::unsetenv(n);
        }
        RestoreEnv() : bus(get("DBUS_SESSION_BUS_ADDRESS")), runtime(get("XDG_RUNTIME_DIR")) {}
        ~RestoreEnv() {
            put("DBUS_SESSION_BUS_ADDRESS", bus);
            put("XDG_RUNTIME_DIR", runtime);
        }
    } restore;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
    auto result = notifications::NotificationService::make_default().show("t", "b");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Unable to invoke the desktop notification service. ")) << result.error();
    // The text must be longer than the prefix, so some detail of the cause has to follow it.
    EXPECT_GT(result.error().size(), std::string("Unable to invoke the desktop notification service. ").size());

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);  // holds no bus socket
    // With no address set, the bus is looked for under XDG_RUNTIME_DIR, so that has to point to
    // the empty directory or a real desktop bus could answer.
    result = notifications::NotificationService::make_default().show("t", "b");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Unable to invoke the desktop notification service. ")) << result.error();
}
