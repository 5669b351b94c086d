// Sessions, ids, buckets, the permission step and the device listing of CameraService,
// against the scripted fake camera library.
#include "camera/camera_service.hpp"

#include <gtest/gtest.h>

#include "platform/camera_backend_fake.hpp"
#include "test_support.hpp"
#include "util/log.hpp"

using namespace tarnivell;
using camera::CameraService;
using camera::ResolvedSession;
using Json = nlohmann::json;

namespace {

Json two_cameras() {
    return {{"devices",
             {{{"name", "Bench Scope"}, {"index", 0}, {"formats", Json::array()}},
              {{"name", "Oto/Scope:2 "}, {"index", "usb-2"}, {"formats", Json::array()}}}}};
}

class CameraServiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string script = test_support::write_script(dir, two_cameras());
    std::uint64_t now = 1700000000000;
    CameraService service{
        std::make_shared<platform::FakeCameraBackend>(script), [this] { return now; }, std::chrono::milliseconds(200)};
};

AppError open_failed(const char* message) {
    return AppError::make("CAMERA_OPEN_FAILED", message);
}

}  // namespace

TEST_F(CameraServiceTest, ListsCamerasInLibraryOrderWithTheirIds) {
    auto sources = camera::discover_uvc_sources(service.backend());
    ASSERT_TRUE(sources);
    EXPECT_EQ(*sources,
              (std::vector<contracts::SourceInfo>{
                  {"uvc:index:0", contracts::SourceType::uvc, "Bench Scope", true, true, true, true},
                  {"uvc:string:usb-2", contracts::SourceType::uvc, "Oto/Scope:2 ", true, true, true, true}}));
}

TEST_F(CameraServiceTest, ListingFailuresMapThroughTheCameraErrorRule) {
    test_support::write_script(dir, {{"listError", "Operation not permitted"}});
    EXPECT_EQ(camera::discover_uvc_sources(service.backend()).error(),
              AppError::make("CAMERA_PERMISSION_DENIED",
                             "Unable to enumerate local camera devices. Operation not permitted"));
    test_support::write_script(dir, {{"listError", "Device or resource busy"}});
    EXPECT_EQ(camera::discover_uvc_sources(service.backend()).error(),
              open_failed("Unable to enumerate local camera devices. Device or resource busy"));
}

TEST_F(CameraServiceTest, OpensListedCamerasWithBucketsAndResolvesThem) {
    log::Capture logs;
    auto first = service.open_uvc_source("uvc:index:0");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, (contracts::SourceSession{"uvc-1700000000000", "uvc:index:0", contracts::SourceType::uvc}));
    EXPECT_EQ(service.resolve_session(first->session_id), (ResolvedSession{ResolvedSession::Uvc{std::uint32_t{0}}}));
    EXPECT_EQ(service.media_bucket_for_session(first->session_id), "Bench Scope");

    auto second = service.open_uvc_source("uvc:string:usb-2");
    ASSERT_TRUE(second);
    EXPECT_EQ(service.resolve_session(second->session_id),
              (ResolvedSession{ResolvedSession::Uvc{std::string("usb-2")}}));
    EXPECT_EQ(service.media_bucket_for_session(second->session_id), "Oto-Scope-2");
    EXPECT_EQ(logs.text(),
              "[camera] camera permission already authorized\n"
              "[camera] opening local camera source_id=\"uvc:index:0\" resolved_index=\"0\"\n"
              "[camera] opening local camera source_id=\"uvc:string:usb-2\" resolved_index=\"usb-2\"\n");
}

TEST_F(CameraServiceTest, SessionsOpenedInOneMillisecondGetTheNextFreeOne) {
    auto a = service.open_uvc_source("uvc:index:0");
    auto b = service.open_uvc_source("uvc:index:0");
    auto c = service.open_rtsp_source("rtsp://cam/a", std::nullopt, std::nullopt, std::nullopt);
    auto d = service.open_rtsp_source("rtsp://cam/b", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->session_id, "uvc-1700000000000");
    EXPECT_EQ(b->session_id, "uvc-1700000000001");
    EXPECT_EQ(c->session_id, "rtsp-1700000000000");
    EXPECT_EQ(d->session_id, "rtsp-1700000000001");
    EXPECT_EQ(service.open_session_count_for_tests(), 4u) << "no session replaced another";
    EXPECT_EQ(service.resolve_session(d->session_id),
              (ResolvedSession{ResolvedSession::Rtsp{"rtsp://cam/b", std::nullopt}}));
    ASSERT_TRUE(service.close_source(a->session_id));
    EXPECT_EQ(service.open_uvc_source("uvc:index:0")->session_id, "uvc-1700000000000") << "a closed id is free again";
}

TEST_F(CameraServiceTest, UvcOpenFailures) {
    struct Case {
        const char* id;
        AppError error;
    } cases[] = {
        {"   ", open_failed("sourceId is required to open a UVC session.")},
        {" uvc:index:0", open_failed("The selected camera source is no longer available.")},
        {"uvc:index:0 ", open_failed("The selected camera source is no longer available.")},
        {"uvc:index:3", open_failed("The selected camera source is no longer available.")},
    };
    for (const auto& c : cases) EXPECT_EQ(service.open_uvc_source(c.id).error(), c.error) << c.id;
    EXPECT_EQ(service.open_session_count_for_tests(), 0u);
    test_support::write_script(dir, {{"devices", Json::array()}});  // unplugged since the page's listing
    EXPECT_EQ(service.open_uvc_source("uvc:index:0").error(),
              open_failed("The selected camera source is no longer available."));
}

TEST(CameraIds, SourceIdParsing) {
    using camera::UvcDeviceIndex;
    struct Case {
        const char* id;
        Result<UvcDeviceIndex> expected;
    } cases[] = {
        {"uvc:index:3", UvcDeviceIndex(std::uint32_t{3})},
        {"uvc:index:+3", UvcDeviceIndex(std::uint32_t{3})},
        {"uvc:index:4294967295", UvcDeviceIndex(std::uint32_t{4294967295u})},
        {"uvc:index:-1", fail("CAMERA_OPEN_FAILED", "The selected numeric camera source identifier is invalid.")},
        {"uvc:index:", fail("CAMERA_OPEN_FAILED", "The selected numeric camera source identifier is invalid.")},
        {"uvc:index:+", fail("CAMERA_OPEN_FAILED", "The selected numeric camera source identifier is invalid.")},
        {"uvc:index:4294967296",
         fail("CAMERA_OPEN_FAILED", "The selected numeric camera source identifier is invalid.")},
        {"uvc:index:1a", fail("CAMERA_OPEN_FAILED", "The selected numeric camera source identifier is invalid.")},
        {"uvc:string: Cam 1 ", UvcDeviceIndex(std::string(" Cam 1 "))},
        {"uvc:string:", fail("CAMERA_OPEN_FAILED", "The selected string camera source identifier is invalid.")},
        {"uvc:string:   ", fail("CAMERA_OPEN_FAILED", "The selected string camera source identifier is invalid.")},
        {"uvc:legacy-7",
         fail("CAMERA_OPEN_FAILED", "The selected camera source identifier uses an unsupported legacy format.")},
        {"uvc:",
         fail("CAMERA_OPEN_FAILED", "The selected camera source identifier uses an unsupported legacy format.")},
        {"camera-1", fail("CAMERA_OPEN_FAILED", "Only local UVC sources can be opened in the current pipeline.")},
        {"UVC:index:1", fail("CAMERA_OPEN_FAILED", "Only local UVC sources can be opened in the current pipeline.")},
    };
    for (const auto& c : cases) EXPECT_EQ(camera::parse_uvc_source_index(c.id), c.expected) << c.id;
}

TEST(CameraIds, MediaBuckets) {
    EXPECT_EQ(camera::sanitize_media_bucket("Lab/Cam:1 "), "Lab-Cam-1");
    EXPECT_EQ(camera::sanitize_media_bucket(" a\"*/:<>?\\|b "), "a---------b");
    EXPECT_EQ(camera::sanitize_media_bucket(" \t "), "Camera");
    struct Case {
        const char* url;
        const char* bucket;
    } cases[] = {
        {"rtsp://admin:secret@10.0.0.9:554/stream1", "10.0.0.9"},
        {"rtsp://admin:p@ss@cam.local/live", "cam.local"},
        {"rtsp://[fd00::1]:554/x", "[fd00"},
        {"rtsp://", "Camera"},
        {"rtsp://cam?x", "cam-x"},
        {"rtsp://cam.local:554/live?tag=a@b", "cam.local"},
        {"rtsp://u:p@cam.local/s@t", "cam.local"},
    };
    for (const auto& c : cases) EXPECT_EQ(camera::bucket_from_rtsp_url(c.url), c.bucket) << c.url;
}

TEST_F(CameraServiceTest, RtspSessionsKeepUrlAndCredentialsAsGiven) {
    const contracts::AuthCredentials auth{" admin ", "p@ss"};
    auto opened = service.open_rtsp_source("rtsp://10.0.0.9:554/live", auth, std::nullopt, std::string("Lab/Cam:1 "));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->source_id, "rtsp://10.0.0.9:554/live");
    EXPECT_EQ(opened->source_type, contracts::SourceType::rtsp);
    EXPECT_EQ(service.resolve_session(opened->session_id),
              (ResolvedSession{ResolvedSession::Rtsp{"rtsp://10.0.0.9:554/live", auth}}));
    EXPECT_EQ(service.media_bucket_for_session(opened->session_id), "Lab-Cam-1");

    auto blank_name =
        service.open_rtsp_source("rtsp://u:p@host:1/x", std::nullopt, std::string(""), std::string("   "));
    ASSERT_TRUE(blank_name);
    EXPECT_EQ(blank_name->source_id, "") << "an empty sourceId is kept";
    EXPECT_EQ(service.media_bucket_for_session(blank_name->session_id), "host");

    // The answered id never carries a password, whether it is the URL or a given
    // id holding an address; the session keeps the URL to connect with.
    struct IdCase {
        std::optional<std::string> given;
        const char* answered;
    } ids[] = {
        {std::nullopt, "rtsp://host:1/x?tag=a@b"},
        {std::string("rtsp://admin:pw@host:1/x"), "rtsp://host:1/x"},
        {std::string(" RTSP://admin:p@w@cam/y"), " RTSP://cam/y"},
        {std::string("manual-rtsp-1"), "manual-rtsp-1"},
    };
    for (const auto& c : ids) {
        auto opened_id = service.open_rtsp_source("rtsp://admin:pw@host:1/x?tag=a@b", std::nullopt, c.given, {});
        ASSERT_TRUE(opened_id);
        EXPECT_EQ(opened_id->source_id, c.answered);
        EXPECT_EQ(service.resolve_session(opened_id->session_id)->rtsp()->url, "rtsp://admin:pw@host:1/x?tag=a@b");
    }

    // Nor does the media bucket (the folder and the recent item's name) when the
    // address is given as the name.
    struct NameCase {
        const char* name;
        const char* bucket;
    } names[] = {
        {"rtsp://admin:pw@host:1/x", "rtsp---host-1-x"},
        {" RTSP://admin:p@w@cam/y?tag=a@b", "RTSP---cam-y-tag=a@b"},
        {"Door admin:pw@cam", "Door admin-pw@cam"},  // not an address: a name as typed
    };
    for (const auto& c : names) {
        auto named =
            service.open_rtsp_source("rtsp://admin:pw@host:1/x", std::nullopt, std::nullopt, std::string(c.name));
        ASSERT_TRUE(named);
        EXPECT_EQ(service.media_bucket_for_session(named->session_id), c.bucket) << c.name;
    }

    // Credentials ffmpeg would cut open no session.
    const std::size_t before = service.open_session_count_for_tests();
    auto too_long = service.open_rtsp_source(
        "rtsp://cam/x", contracts::AuthCredentials{"admin", std::string(200, 'p')}, std::nullopt, std::nullopt);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().code, "RTSP_CREDENTIALS_TOO_LONG");
    EXPECT_EQ(service.open_session_count_for_tests(), before);

    for (const char* bad : {"RTSP://cam/x", " rtsp://cam/x", "http://cam/x", "rtsp:/", ""}) {
        EXPECT_EQ(service.open_rtsp_source(bad, std::nullopt, std::nullopt, std::nullopt).error(),
                  AppError::make("RTSP_TIMEOUT", "RTSP URLs must start with rtsp:// in the current scaffold."))
            << bad;
    }
    auto bare = service.open_rtsp_source("rtsp://", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(service.media_bucket_for_session(bare->session_id), "Camera");
}

TEST_F(CameraServiceTest, ClosingTwiceAndUnknownSessions) {
    auto opened = service.open_rtsp_source("rtsp://cam/x", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened);
    const AppError lost = AppError::make("CAMERA_DEVICE_LOST", "The requested source session no longer exists.");
    EXPECT_TRUE(service.close_source(opened->session_id));
    EXPECT_EQ(service.close_source(opened->session_id).error(), lost);
    EXPECT_EQ(service.resolve_session(opened->session_id).error(), lost);
    EXPECT_EQ(service.media_bucket_for_session(opened->session_id).error(), lost);
}

TEST_F(CameraServiceTest, PermissionStep) {
    struct Case {
        const char* permission;
        Status result;
        const char* log;
    } cases[] = {
        {"granted", {}, "[camera] camera permission already authorized\n"},
        {"ask-grant",
         {},
         "[camera] requesting camera permission through the camera library initialisation routine\n"
         "[camera] camera permission granted\n"},
        {"ask-deny",
         fail("CAMERA_PERMISSION_DENIED",
              "Camera access was denied. Allow Tarnivell to access the camera in the system settings, or add your user "
              "to the video group, then retry."),
         "[camera] requesting camera permission through the camera library initialisation routine\n"},
        {"ask-never",
         fail("CAMERA_PERMISSION_DENIED",
              "Camera access request did not complete. Allow Tarnivell to access the camera in the system settings, or "
              "add your user to the video group, then retry."),
         "[camera] requesting camera permission through the camera library initialisation routine\n"},
    };
    for (const auto& c : cases) {
        auto path = test_support::write_script(
            dir, {{"permission", c.permission}, {"devices", Json::array()}}, std::string(c.permission) + ".Json");
        // The fake answers from a thread of its own, which a busy machine may start late: only
        // the request that is never answered waits briefly, the others keep a load's margin.
        const std::chrono::milliseconds wait = c.permission == std::string_view("ask-never")
                                                   ? std::chrono::milliseconds(200)
                                                   : std::chrono::milliseconds(std::chrono::seconds(30));
        CameraService fresh(std::make_shared<platform::FakeCameraBackend>(path), {}, wait);
        log::Capture logs;
        EXPECT_EQ(fresh.ensure_uvc_runtime_ready(), c.result) << c.permission;
        EXPECT_EQ(fresh.uvc_runtime_ready(), c.result.has_value()) << c.permission;
        EXPECT_EQ(logs.text(), c.log) << c.permission;
        if (c.result) {
            EXPECT_TRUE(fresh.ensure_uvc_runtime_ready());
            EXPECT_EQ(logs.text(), c.log) << "once ready, nothing more is asked or logged";
        }
    }
}

TEST_F(CameraServiceTest, AFailedPermissionStepAsksAgainNextTime) {
    auto path =
        test_support::write_script(dir, {{"permission", "ask-never"}, {"devices", Json::array()}}, "never.Json");
    auto backend = std::make_shared<platform::FakeCameraBackend>(path);
    CameraService fresh(backend, {}, std::chrono::milliseconds(100));
    EXPECT_FALSE(fresh.open_uvc_source("uvc:index:0"));
    test_support::write_script(dir, {{"permission", "ask-grant"}, {"devices", two_cameras()["devices"]}}, "never.Json");
    auto opened = fresh.open_uvc_source("uvc:index:0");
    ASSERT_TRUE(opened) << opened.error().message;
    auto journal = backend->journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "request_permission"), 2);
}
