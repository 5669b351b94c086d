/*
 * Drives AnalyticsService in-process through track() and judges it by three things: the requests a
 * local receiver got, the captured log text and the number of pending sends. The service hands
 * each send to a TaskSpawner, and the tests supply two kinds. One runs sends on real threads, for
 * tests that need network results; the other only stores them, for tests that count what would be
 * started. Tests of the first kind must call wait_idle() before they read results or let the
 * service go.
 */
#include "analytics/analytics_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "../peers/peer_process.hpp"
#include "util/log.hpp"
#include "util/version.hpp"

using namespace tarnivell;
using namespace tarnivell::analytics;

namespace {

// The identity is fixed, so request bodies can be compared literally. Passing nullopt for the URL
// or the site gives an unconfigured provider.
std::shared_ptr<AnalyticsProvider> provider_for(std::optional<std::string> url, std::optional<std::string> site = "2") {
    auto p = std::make_shared<AnalyticsProvider>();
    p->identity = {"2.4.6", "2.4.6", "Linux", "x86_64"};
    p->tracking_url = std::move(url);
    p->id_site = std::move(site);
    p->http = platform::make_curl_http_client();
    return p;
}

TaskSpawner thread_spawner() {
    return [](std::function<void()> task) {
        // Nobody joins this thread; pending_sends() is the only sign that its task has finished.
        std::thread(std::move(task)).detach();
        return true;
    };
}

// Counts spawns and keeps the tasks for the test to run (or not).
struct HeldTasks {
    std::vector<std::function<void()>> tasks;
    TaskSpawner spawner() {
        // The spawner keeps a pointer to this object, so a HeldTasks must be declared before the
        // service that uses it and must stay where it is.
        return [this](std::function<void()> task) {
            tasks.push_back(std::move(task));
            return true;
        };
    }
};

void wait_idle(const AnalyticsService& service) {
    // Gives up after 1000 steps of 20 ms, about 20 seconds, so a lost task fails the test instead
    // of hanging it.
    for (int i = 0; i < 1000 && service.pending_sends() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(service.pending_sends(), 0u);
}

}  // namespace

TEST(AnalyticsService, AcceptedEventIsOneFormPostWithExactBody) {
    test::HttpReceiver receiver("answer", 204);
    log::Capture logs;
    AnalyticsService service(provider_for(receiver.url("/matomo.php")), thread_spawner());
    EXPECT_TRUE(service.configured());
    // Of the three properties only format reaches the body: the whole text after rand's value is
    // checked to end in dimension9 with "format:jpg", and path is not an allowed name.
    service.track(true,
                  "abc",
                  "system",
                  "snapshot_succeeded",
                  {{"format", "jpg"}, {"save_location_type", "default_media_dir"}, {"path", "/x.jpg"}});
    // Once no send is pending, the receiver has the request and a failure line, if there were one,
    // would be in the log.
    wait_idle(service);
    auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto r = nlohmann::json::parse(requests[0]);
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/matomo.php");
    EXPECT_EQ(r["headers"]["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
    std::string body = r["body"];
    EXPECT_TRUE(
        body.starts_with("idsite=2&rec=1&apiv=1&send_image=0&url=tarnivell%3A%2F%2Fapp%2Fevents%2Fsnapshot_succeeded"
                         "&action_name=Tarnivell+%2F+snapshot_succeeded&e_c=tarnivell_app&e_a=snapshot_succeeded"
                         "&e_n=snapshot_succeeded&_id=ef09e0f4895a251d&lang=system&dimension1=2.4.6&dimension2=2.4.6"
                         "&dimension3=Linux&dimension4=x86_64&rand="))
        << body;
    EXPECT_TRUE(body.ends_with("&dimension9=format%3Ajpg")) << body;
    EXPECT_EQ(logs.text(), "");  // a 2xx answer logs nothing
}

// Events can be dropped at two points before a send is started: by the telemetry setting, which is
// silent, and by the whitelist, which logs one line. The held task list must stay empty in both
// cases.
TEST(AnalyticsService, DroppedEventsSpawnNothing) {
    log::Capture logs;
    HeldTasks held;
    AnalyticsService service(provider_for("http://127.0.0.1:9/m.php"), held.spawner());
    service.track(false, "abc", "system", "snapshot_succeeded", {{"format", "jpg"}});
    service.track(false, "abc", "system", "no_such_event", {});
    EXPECT_EQ(logs.text(), "");  // telemetry off: silence, whatever the name

    service.track(true, "abc", "system", "onvif_discovery_started", {});
    // Differs from a supported name only in its capitals, which shows that names are matched
    // exactly.
    service.track(true, "abc", "system", "Snapshot_Succeeded", {});
    EXPECT_EQ(logs.text(),
              "[analytics] skipped unsupported event=\"onvif_discovery_started\"\n"
              "[analytics] skipped unsupported event=\"Snapshot_Succeeded\"\n");
    EXPECT_TRUE(held.tasks.empty());
}

// Each service lacks just one of the two settings, so each log line can name only its own reason.
// The event itself is supported and would otherwise be sent.
TEST(AnalyticsService, UnconfiguredProviderSkipsWithReason) {
    HeldTasks held;
    log::Capture logs;
    AnalyticsService no_url(provider_for(std::nullopt), held.spawner());
    AnalyticsService no_site(provider_for("http://127.0.0.1:9/m.php", std::nullopt), held.spawner());
    EXPECT_FALSE(no_url.configured());
    EXPECT_FALSE(no_site.configured());
    no_url.track(true, "abc", "system", "grid_toggled", {{"enabled", "true"}});
    no_site.track(true, "abc", "system", "grid_toggled", {{"enabled", "true"}});
    EXPECT_EQ(
        logs.text(),
        "[analytics:matomo] skipped event=\"grid_toggled\" reason=\"provider_unconfigured_missing_tracking_url\"\n"
        "[analytics:matomo] skipped event=\"grid_toggled\" reason=\"provider_unconfigured_missing_id_site\"\n");
    // The skip happens before the spawner is called, so no slot or thread is used for it.
    EXPECT_TRUE(held.tasks.empty());
}

TEST(AnalyticsService, FailedSendsLogOneLineEach) {
    test::HttpReceiver rejecting("answer", 404);
    test::HttpReceiver redirecting("answer", 302);
    test::HttpReceiver refused("refuse");
    struct Case {
        std::string url;
        std::string expected_error_part;
    };
    // The first two cases send the same request and look for different parts of the error, the
    // status and then the URL. A redirect counts as a failure with its own status, and the last
    // case fails on the URL itself, without any server.
    const Case cases[] = {
        {rejecting.url("/m.php"), "404"},
        {rejecting.url("/m.php"), rejecting.url("/m.php")},
        {redirecting.url("/m.php"), "error=\"unexpected_status_302\""},
        {refused.url("/m.php"), "error=\"error sending request"},
        {"not a url", "error=\"invalid URL"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case lets the line count below be exactly one.
        log::Capture logs;
        AnalyticsService service(provider_for(c.url), thread_spawner());
        service.track(true, "abc", "system", "layout_changed", {{"layout", "2x2"}});
        wait_idle(service);
        // Reading the log right after wait_idle() relies on the failure line being written before
        // the send stops counting as pending.
        std::string text = logs.text();
        EXPECT_TRUE(text.starts_with("[analytics:matomo] failed event=\"layout_changed\" error=\"")) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find(c.expected_error_part), std::string::npos) << text;
    }
}

// Held tasks never finish by themselves, so every accepted event keeps its slot and the limit is
// reached without any timing.
TEST(AnalyticsService, PendingSendsAreBoundedAndSurplusIsDropped) {
    HeldTasks held;
    log::Capture logs;
    test::HttpReceiver receiver("answer", 204);
    AnalyticsService service(provider_for(receiver.url("/m.php")), held.spawner());
    // Three events beyond the limit must give three log lines and no further tasks.
    const std::size_t total = AnalyticsService::kMaxPendingSends + 3;
    for (std::size_t i = 0; i < total; ++i) service.track(true, "abc", "system", "grid_toggled", {});
    EXPECT_EQ(held.tasks.size(), AnalyticsService::kMaxPendingSends);
    EXPECT_EQ(service.pending_sends(), AnalyticsService::kMaxPendingSends);
    std::string text = logs.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("[analytics:matomo] failed event=\"grid_toggled\" error=\"send_queue_full\""),
              std::string::npos);

    // Finished tasks free their slots.
    held.tasks.front()();
    EXPECT_EQ(service.pending_sends(), AnalyticsService::kMaxPendingSends - 1);
    service.track(true, "abc", "system", "grid_toggled", {});
    // The list still holds the task that was run, so one more accepted event makes it one longer
    // than the limit, although only the limit's number of sends is pending.
    EXPECT_EQ(held.tasks.size(), AnalyticsService::kMaxPendingSends + 1);
}

// Sets real environment variables, which belong to the whole process, and removes them at the end
// so that later tests do not see them.
TEST(AnalyticsService, ProviderFromEnvironment) {
    ::setenv("TARNIVELL_MATOMO_TRACKING_URL", " http://127.0.0.1:9/matomo.php ", 1);
    ::setenv("TARNIVELL_MATOMO_ID_SITE", "   ", 1);
    ::setenv("TARNIVELL_BUILD_NUMBER", " 77 ", 1);
    auto p = AnalyticsService::provider_from_environment(nullptr);
    EXPECT_EQ(p->tracking_url, "http://127.0.0.1:9/matomo.php");
    // A variable of spaces only counts as unset, so the default site id applies.
    EXPECT_EQ(p->id_site, "2");
    EXPECT_EQ(p->identity.build_number, " 77 ");  // untrimmed when not blank
    EXPECT_EQ(p->identity.app_version, TARNIVELL_VERSION);
    ::setenv("TARNIVELL_BUILD_NUMBER", "  ", 1);
    ::unsetenv("TARNIVELL_MATOMO_TRACKING_URL");
    p = AnalyticsService::provider_from_environment(nullptr);
    // A blank build number is replaced by the application version.
    EXPECT_EQ(p->identity.build_number, TARNIVELL_VERSION);
    // This build's built-in endpoint decides when the variable is unset.
    EXPECT_EQ(p->tracking_url.has_value(), std::string_view(TARNIVELL_DEFAULT_MATOMO_TRACKING_URL).size() > 0);
    ::unsetenv("TARNIVELL_MATOMO_ID_SITE");
    ::unsetenv("TARNIVELL_BUILD_NUMBER");
}
