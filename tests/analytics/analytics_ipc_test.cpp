// Analytics through the headless runner, against the loopback receiver.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "../peers/peer_process.hpp"
#include "../support/ipc_session.hpp"
#include "util/version.hpp"

using namespace tarnivell;

namespace {

// A data folder whose state file carries the anonymous id "abc".
struct SeededData {
    test::TempDir dir;
    SeededData() {
        std::filesystem::create_directories(dir.path() / "Tarnivell");
        std::ofstream(dir.path() / "Tarnivell" / "storage-state.json") << R"({"anonymousId":"abc"})";
    }
    std::string path() const { return dir.path().string(); }
};

// The receiver hands back each request as one JSON text, in which the form body is a plain string.
std::string body_of(const std::string& request) {
    return nlohmann::json::parse(request)["body"];
}

}  // namespace

// Follows one session through telemetry on, off and on again. The receiver's request count shows
// what was sent, and the runner's stderr shows what was logged.
TEST(AnalyticsIpc, TrackedEventIsSentAndTelemetryOffSendsNothing) {
    test::HttpReceiver receiver("answer", 204);
    SeededData data;
    tarnivell::testing::IpcSession ipc(
        {{"TARNIVELL_MATOMO_TRACKING_URL", receiver.url("/matomo.php")}, {"XDG_DATA_HOME", data.path()}});

    auto state = ipc.call("get_analytics_runtime_state");
    ASSERT_TRUE(state.ok) << state.line;
    EXPECT_EQ(state.value, nlohmann::json::parse(R"({"configured":true,"provider":"matomo"})"));

    auto tracked = ipc.call(
        "track_analytics_event",
        R"({"eventName":"snapshot_succeeded","properties":{"format":"jpg","save_location_type":"default_media_dir"}})");
    ASSERT_TRUE(tracked.ok) << tracked.line;
    EXPECT_TRUE(tracked.value.is_null());
    // The null answer to the call does not prove that the request has arrived, so the test waits
    // for it at the receiver.
    auto requests = receiver.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    auto first = nlohmann::json::parse(requests[0]);
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["headers"]["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
    std::string body = first["body"];
    // The _id value is the visitor id of "abc", so it also proves that the seeded state file was
    // read. Both dimensions hold the version because no build number is set here. The comparison
    // stops there, as the parameters that follow differ between machines and requests.
    EXPECT_TRUE(
        body.starts_with("idsite=2&rec=1&apiv=1&send_image=0&url=tarnivell%3A%2F%2Fapp%2Fevents%2Fsnapshot_succeeded"
                         "&action_name=Tarnivell+%2F+snapshot_succeeded&e_c=tarnivell_app&e_a=snapshot_succeeded"
                         "&e_n=snapshot_succeeded&_id=ef09e0f4895a251d&lang=system&dimension1=" TARNIVELL_VERSION
                         "&dimension2=" TARNIVELL_VERSION))
        << body;
    // The body ends with the format alone: save_location_type was passed too but is not part of
    // this parameter.
    EXPECT_TRUE(body.ends_with("&dimension9=format%3Ajpg")) << body;

    // Telemetry off: nothing is sent and nothing is logged, whatever the event.
    ASSERT_TRUE(ipc.call("update_app_settings", R"({"patch":{"telemetryEnabled":false}})").ok);
    // Remembers how much had been logged so far, so that the check at the end looks only at later
    // output.
    std::string stderr_before = ipc.stderr_text();
    EXPECT_TRUE(
        ipc.call("track_analytics_event", R"({"eventName":"grid_toggled","properties":{"enabled":"true"}})").ok);
    // With telemetry on, an unknown name would log a "skipped unsupported" line. Silence here
    // shows that the setting is checked before the name.
    EXPECT_TRUE(ipc.call("track_analytics_event", R"({"eventName":"no_such_event"})").ok);
    // Back on: one more event, which must be the only further request.
    ASSERT_TRUE(ipc.call("update_app_settings", R"({"patch":{"telemetryEnabled":true}})").ok);
    // Null properties are accepted like an absent or empty object.
    EXPECT_TRUE(ipc.call("track_analytics_event", R"({"eventName":"layout_changed","properties":null})").ok);
    requests = receiver.wait_for(2);
    ASSERT_EQ(requests.size(), 2u);
    // If an event from the telemetry-off period had been sent, it would have taken this second
    // place.
    EXPECT_NE(body_of(requests[1]).find("&e_a=layout_changed&"), std::string::npos);
    EXPECT_EQ(ipc.finish(), 0);
    // Counted again after the runner has ended, when it can send nothing more.
    EXPECT_EQ(receiver.requests().size(), 2u);
    std::string after = ipc.stderr_text().substr(stderr_before.size());
    EXPECT_EQ(after.find("[analytics"), std::string::npos) << after;
}

// The page sends its session's end as the application quits: sends still in
// flight are awaited (up to 2 s) before the runner ends.
TEST(AnalyticsIpc, SendsInFlightAtExitAreAwaitedBriefly) {
    {
        // The 503 matters as much as the delay: a successful send logs nothing, so only a failure
        // leaves a line that proves the answer was received.
        test::HttpReceiver slow("answer", 503, 0.5);
        tarnivell::testing::IpcSession ipc({{"TARNIVELL_MATOMO_TRACKING_URL", slow.url("/matomo.php")}});
        ASSERT_TRUE(ipc.call("track_analytics_event",
                             R"({"eventName":"app_session_ended","properties":{"session_duration_bucket":"5_30m"}})")
                        .ok);
        // Closed once the request has arrived: on a busy machine the send alone can
        // take longer than the runner's wait at exit.
        ASSERT_EQ(slow.wait_for(1).size(), 1u);
        EXPECT_EQ(ipc.finish(), 0);
        // The answer came half a second later, and the runner was still there to hear it.
        EXPECT_NE(ipc.stderr_text().find("[analytics:matomo] failed event=\"app_session_ended\""), std::string::npos)
            << ipc.stderr_text();
        // One request in total means that the failed send was not tried again.
        EXPECT_EQ(slow.requests().size(), 1u);
    }
    // This receiver takes the request but gives no answer, so the runner can end only by giving up
    // its wait.
    test::HttpReceiver hanging("hang");
    tarnivell::testing::IpcSession ipc({{"TARNIVELL_MATOMO_TRACKING_URL", hanging.url("/matomo.php")}});
    ASSERT_TRUE(ipc.call("track_analytics_event", R"({"eventName":"layout_changed"})").ok);
    // Makes sure that a send is in flight before the clock starts; otherwise the exit might have
    // nothing to wait for.
    hanging.wait_for(1);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(ipc.finish(), 0);
    const auto waited = std::chrono::steady_clock::now() - closing;
    // The lower bound sits just under the 2 s limit to allow for timer differences, and the upper
    // one leaves a busy machine room to shut down.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// An event name outside the whitelist is no error for the page: the call succeeds with null and
// only the log tells. Properties of the wrong type do fail the call.
TEST(AnalyticsIpc, UnsupportedEventIsLoggedAndAnsweredNull) {
    test::HttpReceiver receiver("answer", 204);
    tarnivell::testing::IpcSession ipc({{"TARNIVELL_MATOMO_TRACKING_URL", receiver.url("/matomo.php")}});
    auto r = ipc.call("track_analytics_event", R"({"eventName":"onvif_discovery_started","properties":{}})");
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_TRUE(r.value.is_null());
    auto bad = ipc.call("track_analytics_event", R"({"eventName":"grid_toggled","properties":{"enabled":true}})");
    EXPECT_FALSE(bad.ok);  // a value that is not text fails the decoding
    // The rejected call must not have ended the session, so the runner still exits normally.
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_NE(ipc.stderr_text().find("[analytics] skipped unsupported event=\"onvif_discovery_started\"\n"),
              std::string::npos);
    // Checked after the exit, so neither the unsupported event nor the rejected one can still be
    // on its way.
    EXPECT_TRUE(receiver.requests().empty());
}

TEST(AnalyticsIpc, UnconfiguredBuildReportsNoProvider) {
    // When the variable is unset, the endpoint built into the program applies, and a non-empty one
    // would make the provider configured.
    if (std::string_view(TARNIVELL_DEFAULT_MATOMO_TRACKING_URL).size() > 0)
        GTEST_SKIP() << "built with a default endpoint";
    tarnivell::testing::IpcSession ipc;
    auto state = ipc.call("get_analytics_runtime_state");
    ASSERT_TRUE(state.ok) << state.line;
    // Comparing the raw line fixes the wire format as well: the key order, and a provider that is
    // present as null rather than left out.
    EXPECT_EQ(state.line, R"({"id":1,"ok":{"configured":false,"provider":null}})");
    auto tracked = ipc.call("track_analytics_event", R"({"eventName":"grid_toggled"})");
    EXPECT_TRUE(tracked.ok);
    EXPECT_EQ(ipc.finish(), 0);
    // The event name is a supported one, so the missing URL is the only reason to skip it, and the
    // caller still gets a success.
    EXPECT_NE(ipc.stderr_text().find("[analytics:matomo] skipped event=\"grid_toggled\" "
                                     "reason=\"provider_unconfigured_missing_tracking_url\""),
              std::string::npos);
}
