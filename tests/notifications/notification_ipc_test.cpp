// show_local_notification through the headless runner, on a private bus.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/peer_process.hpp"
#include "../support/ipc_session.hpp"

using namespace tarnivell;

// Follows one command through to both of its effects: the notification reaches the bus, and an
// event is then posted to the HTTP receiver. The reply itself carries only null.
TEST(NotificationIpc, ShownNotificationRecordsItsEvent) {
    test::PrivateSessionBus bus;
    test::FakeNotificationServer server;
    test::HttpReceiver receiver("answer", 204);
    // The bus and the receiver must exist before the session, which is handed their addresses as
    // environment values.
    tarnivell::testing::IpcSession ipc(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"TARNIVELL_MATOMO_TRACKING_URL", receiver.url("/matomo.php")}});
    auto r = ipc.call("show_local_notification",
                      R"({"title":"Recording \"saved\"","body":"cam\\1","notificationType":"recording_saved"})");
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_TRUE(r.value.is_null());
    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(calls[0])["summary"], "Recording \"saved\"");
    EXPECT_EQ(nlohmann::json::parse(calls[0])["body"], "cam\\1");
    // Waits for the request, since the event may arrive later than the reply.
    auto requests = receiver.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    std::string body = nlohmann::json::parse(requests[0])["body"];
    // The ampersands on both sides make this match the whole parameter, not part of a longer one.
    // In the next check %3A is an encoded colon.
    EXPECT_NE(body.find("&e_a=local_notification_shown&"), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with("&dimension9=notification_type%3Arecording_saved")) << body;
    EXPECT_EQ(ipc.finish(), 0);
}

// The caller can't tell this failure from success: the reply is still ok and null. It shows only
// in the log line and in the missing event.
TEST(NotificationIpc, FailedNotificationIsSkippedAndAnsweredNull) {
    test::PrivateSessionBus bus;  // nobody serves notifications on it
    test::HttpReceiver receiver("answer", 204);
    tarnivell::testing::IpcSession ipc(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"TARNIVELL_MATOMO_TRACKING_URL", receiver.url("/matomo.php")}});
    auto r = ipc.call("show_local_notification", R"({"title":"T \"1\"","body":"b","notificationType":"x"})");
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_TRUE(r.value.is_null());
    // The session is finished before the request list is checked, because an empty list read
    // earlier could just mean that an event was still on its way.
    EXPECT_EQ(ipc.finish(), 0);
    // The title as it is, quotes unescaped.
    EXPECT_NE(ipc.stderr_text().find(R"([notifications] skipped notification_type="x" title="T "1"")"
                                     "\n"),
              std::string::npos)
        << ipc.stderr_text();
    EXPECT_TRUE(receiver.requests().empty());
}
