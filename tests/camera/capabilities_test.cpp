// Capabilities: the parsing and tier rules, the RTSP probe against stand-in ffprobe
// scripts and against real ffprobe on a loopback RTSP server, and local cameras.
#include "camera/capabilities.hpp"

#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../peers/rtsp_server.hpp"
#include "platform/camera_backend_fake.hpp"
#include "test_support.hpp"
#include "util/log.hpp"

using namespace tarnivell;
using contracts::Capabilities;
using contracts::StreamProfile;
using Json = nlohmann::json;

namespace {

Capabilities rtsp_caps(std::vector<std::string> resolutions, std::vector<std::uint32_t> fps, std::string original,
                       std::uint32_t original_fps) {
    Capabilities caps;
    caps.resolutions = resolutions;
    caps.fps_options = fps;
    for (const auto& r : resolutions) caps.stream_profiles.push_back({r, fps});
    caps.original_preview_resolution = original;
    caps.original_preview_fps = original_fps;
    return caps;
}

// Unprobed: the tiers of a typical camera, none of them marked as the stream's own.
const Capabilities kDefaults = [] {
    auto caps = rtsp_caps({"1280x720", "960x540", "640x360"}, {6, 12, 24}, "", 0);
    caps.original_preview_resolution.reset();
    caps.original_preview_fps.reset();
    return caps;
}();

// A stand-in ffprobe: records its arguments, prints the given answer, exits with the code.
std::string fake_ffprobe(const test::TempDir& dir, const std::string& name, const std::string& stdout_text,
                         int exit_code = 0, const std::string& extra = "") {
    const auto args = (dir.path() / (name + ".args")).string();
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\n" + extra + "cat <<'EOF'\n" +
                               stdout_text + "\nEOF\nexit " + std::to_string(exit_code) + "\n";
    const std::string path = dir.write(name, script);
    ::chmod(path.c_str(), 0755);
    return path;
}

camera::RtspProbe probe_with(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return camera::RtspProbe{[path] { return std::optional<std::string>(path); }, timeout};
}

}  // namespace

TEST(CapabilityParsing, Resolutions) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(camera::parse_resolution("1280x720"), P(1280, 720));
    EXPECT_EQ(camera::parse_resolution("1280X720"), P(0, 0));
    EXPECT_EQ(camera::parse_resolution("+640x+480"), P(640, 480));
    EXPECT_EQ(camera::parse_resolution("640x"), P(640, 0));
    EXPECT_EQ(camera::parse_resolution(" 640x480"), P(0, 480));
    EXPECT_EQ(camera::parse_resolution("4294967296x1"), P(0, 1));
}

TEST(CapabilityParsing, FfprobeFrameRates) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> rate;
    } cases[] = {{"25", 25},
                 {"29.97", 30},
                 {"24000/1001", 24},
                 {"30000/1001", 30},
                 {" 25 / 1 ", 25},
                 {"1/0", {}},
                 {"0/0", {}},
                 {"0.4", {}},
                 {"0.5", 1},
                 {"abc", {}},
                 {"  ", {}},
                 {"-5", {}},
                 {"1e10", 4294967295u},
                 {"inf", {}},
                 {"5/x", {}}};
    for (const auto& c : cases) EXPECT_EQ(camera::parse_ffprobe_frame_rate(c.text), c.rate) << c.text;
}

TEST(CapabilityParsing, ResolutionOrderIsAreaThenWidthThenHeightAndStable) {
    std::vector<std::string> sizes = {"640x480", "1080x1920", "bogus", "1280x720", "1920x1080", "x", "0x5"};
    camera::sort_by_resolution_order(sizes);
    EXPECT_EQ(sizes, (std::vector<std::string>{"1920x1080", "1080x1920", "1280x720", "640x480", "0x5", "bogus", "x"}));
    std::vector<std::string> huge = {"70000x70000", "65536x65536"};  // areas beyond 32 bits still order
    camera::sort_by_resolution_order(huge);
    EXPECT_EQ(huge.front(), "70000x70000");
}

TEST(RtspTiers, FromProbedSizeAndRate) {
    struct Case {
        std::uint32_t w, h, fps;
        Capabilities caps;
    } cases[] = {
        {1920, 1080, 30, rtsp_caps({"1920x1080", "1440x810", "960x540"}, {6, 12, 30}, "1920x1080", 30)},
        {1281, 721, 24, rtsp_caps({"1280x720", "960x540", "640x360"}, {6, 12, 24}, "1281x721", 24)},
        {2, 2, 24, rtsp_caps({"2x2"}, {6, 12, 24}, "2x2", 24)},
        {0, 0, 24, rtsp_caps({"2x2"}, {6, 12, 24}, "0x0", 24)},
        {1280, 720, 5, rtsp_caps({"1280x720", "960x540", "640x360"}, {5}, "1280x720", 5)},
        {1280, 720, 8, rtsp_caps({"1280x720", "960x540", "640x360"}, {6, 8}, "1280x720", 8)},
        {1280, 720, 60, rtsp_caps({"1280x720", "960x540", "640x360"}, {6, 12, 60}, "1280x720", 60)},
        {1280, 720, 0, rtsp_caps({"1280x720", "960x540", "640x360"}, {1}, "1280x720", 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(camera::rtsp_capabilities(c.w, c.h, c.fps), c.caps) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(RtspProbe, ReadsTheFirstStreamOfFfprobesAnswer) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string answer;
        Capabilities caps;
    } cases[] = {
        {"ntsc",
         R"({"programs":[],"streams":[{"width":1920,"height":1080,"avg_frame_rate":"30000/1001","r_frame_rate":"60/1"}]})",
         rtsp_caps({"1920x1080", "1440x810", "960x540"}, {6, 12, 30}, "1920x1080", 30)},
        {"r-rate",
         R"({"streams":[{"width":640,"height":480,"avg_frame_rate":"0/0","r_frame_rate":"25/1"},{"width":1}]})",
         rtsp_caps({"640x480", "480x360", "320x240"}, {6, 12, 25}, "640x480", 25)},
        {"no-rate",
         R"({"streams":[{"width":640,"height":480,"avg_frame_rate":"0/0","r_frame_rate":"0/0"}]})",
         rtsp_caps({"640x480", "480x360", "320x240"}, {6, 12, 24}, "640x480", 24)},
        {"null-rate",
         R"({"streams":[{"width":640,"height":480,"avg_frame_rate":null}]})",
         rtsp_caps({"640x480", "480x360", "320x240"}, {6, 12, 24}, "640x480", 24)},
        {"no-height", R"({"streams":[{"width":1920,"avg_frame_rate":"30/1"}]})", kDefaults},
        {"no-streams", R"({"streams":[]})", kDefaults},
        {"no-streams-key", R"({})", kDefaults},
        {"repeated-key", R"({"streams":[{"width":1920,"width":640,"height":480}]})", kDefaults},
        {"wrong-type", R"({"streams":[{"width":"1920","height":1080}]})", kDefaults},
        {"malformed", R"({"streams":[)", kDefaults},
    };
    for (const auto& c : cases) {
        log::Capture logs;
        const auto path = fake_ffprobe(dir, c.name, c.answer);
        EXPECT_EQ(camera::probe_rtsp_capabilities("rtsp://cam/x", std::nullopt, probe_with(path)), c.caps) << c.name;
        EXPECT_EQ(logs.text(), "") << c.name;
    }
}

TEST(RtspProbe, PassesTheCredentialsAndLogsAFailureWithoutThem) {
    test::TempDir dir;
    const auto path = fake_ffprobe(dir, "failing", "", 1);
    log::Capture logs;
    const contracts::AuthCredentials auth{" admin", "s3cret"};
    EXPECT_EQ(camera::probe_rtsp_capabilities("rtsp://cam:554/live", auth, probe_with(path)), kDefaults);
    EXPECT_EQ(test::read_all(dir.path() / "failing.args"),
              "-v\nerror\n-analyzeduration\n1\n-probesize\n32\n-rtsp_transport\ntcp\n-select_streams\nv:0\n"
              "-show_entries\nstream=width,height,avg_frame_rate,r_frame_rate\n-of\njson\nrtsp://"
              "%20admin:s3cret@cam:554/live\n");
    EXPECT_EQ(logs.text(), "[camera] ffprobe failed while probing rtsp capabilities url=\"rtsp://cam:554/live\"\n");

    log::Capture stored_credentials;
    camera::probe_rtsp_capabilities("rtsp://admin:s3cret@cam:554/live", std::nullopt, probe_with(path));
    EXPECT_EQ(stored_credentials.text(),
              "[camera] ffprobe failed while probing rtsp capabilities url=\"rtsp://***:***@cam:554/live\"\n");
}

TEST(RtspProbe, MissingOrStalledFfprobeGivesTheDefaults) {
    test::TempDir dir;
    log::Capture logs;
    EXPECT_EQ(
        camera::probe_rtsp_capabilities("rtsp://cam/x", std::nullopt, camera::RtspProbe{[] { return std::nullopt; }}),
        kDefaults);
    EXPECT_EQ(
        camera::probe_rtsp_capabilities("rtsp://cam/x", std::nullopt, probe_with((dir.path() / "absent").string())),
        kDefaults);
    EXPECT_EQ(logs.text(), "") << "no ffprobe is no failure of ffprobe";

    // A probe that never answers is killed at its bound; the defaults follow at once.
    const auto hanging = fake_ffprobe(dir,
                                      "hanging",
                                      R"({"streams":[{"width":1,"height":1}]})",
                                      0,
                                      "echo $$ > '" + (dir.path() / "hanging.pid").string() + "'\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(camera::probe_rtsp_capabilities(
                  "rtsp://cam/x", std::nullopt, probe_with(hanging, std::chrono::milliseconds(300))),
              kDefaults);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // On a busy machine the bound may come before the script has written its
    // pid: then it never reached its sleep, and there is nothing left to look for.
    const auto pid_file = dir.path() / "hanging.pid";
    const std::string pid = std::filesystem::exists(pid_file) ? test::read_all(pid_file) : std::string();
    if (pid.find('\n') != std::string::npos) {
        EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))))
            << "the stalled ffprobe is gone";
    }
}

TEST(RtspProbe, RealFfprobeAgainstALoopbackServer) {
    auto server = tarnivell::testing::RtspTestServer::start(
        {.auth = "admin:p@ss", .mount = "/test", .size = "320x240", .fps = 15});
    ASSERT_TRUE(server) << server.error();
    const Capabilities probed = rtsp_caps({"320x240", "240x180", "160x120"}, {6, 12, 15}, "320x240", 15);
    const contracts::AuthCredentials auth{"admin", "p@ss"};
    EXPECT_EQ(camera::probe_rtsp_capabilities(server->url(), auth, camera::default_rtsp_probe()), probed);
    log::Capture logs;
    const contracts::AuthCredentials wrong{"admin", "nope"};
    EXPECT_EQ(camera::probe_rtsp_capabilities(server->url(), wrong, camera::default_rtsp_probe()), kDefaults);
    EXPECT_NE(logs.text().find("ffprobe failed while probing rtsp capabilities"), std::string::npos);
    EXPECT_EQ(logs.text().find("nope"), std::string::npos);
}

class LocalCapabilities : public ::testing::Test {
protected:
    test::TempDir dir;
    platform::FakeCameraBackend backend_with(Json device) {
        device["name"] = "Scope";
        device["index"] = 0;
        return platform::FakeCameraBackend(test_support::write_script(dir, {{"devices", {device}}}));
    }
    static Json formats(std::initializer_list<Json> list) { return Json(list); }
    static Json f(const char* pixel, int w, int h, Json fps) {
        return {{"pixelFormat", pixel}, {"width", w}, {"height", h}, {"fps", fps}};
    }
};

TEST_F(LocalCapabilities, ProfilesFromTheCompatibleFormats) {
    auto backend = backend_with({{"formats", formats({f("MJPEG", 640, 480, {30}), f("YUYV", 1280, 720, {30, 15})})}});
    auto caps = camera::local_capabilities(backend, std::uint32_t{0});
    ASSERT_TRUE(caps) << caps.error().message;
    Capabilities expected;
    expected.resolutions = {"1280x720", "640x480"};
    expected.fps_options = {15, 30};
    expected.stream_profiles = {{"1280x720", {15, 30}}, {"640x480", {30}}};
    expected.can_mirror = true;
    expected.adjustable_params = {"brightness", "contrast", "saturation"};
    EXPECT_EQ(*caps, expected);
    EXPECT_EQ(backend.journal().back(), "release");
}

TEST_F(LocalCapabilities, EmptyFormatListProbesEachPixelFormatThenTheActiveFormat) {
    auto probed = backend_with({{"reportNoCompatibleFormats", true},
                                {"formats", formats({f("GRAY", 640, 480, {10}), f("NV12", 640, 480, {30})})}});
    log::Capture logs;
    auto caps = camera::local_capabilities(probed, std::uint32_t{0});
    ASSERT_TRUE(caps) << caps.error().message;
    EXPECT_EQ(caps->stream_profiles, (std::vector<StreamProfile>{{"640x480", {10, 30}}})) << "GRAY counts in the probe";
    EXPECT_EQ(logs.text(),
              "[camera] compatible format list came back empty for source_index=\"0\"; probing resolutions and frame "
              "rates\n");

    auto bare =
        backend_with({{"formats", Json::array()},
                      {"activeFormat", {{"pixelFormat", "YUYV"}, {"width", 800}, {"height", 600}, {"fps", 20}}}});
    log::Capture fallback;
    caps = camera::local_capabilities(bare, std::uint32_t{0});
    ASSERT_TRUE(caps) << caps.error().message;
    EXPECT_EQ(caps->stream_profiles, (std::vector<StreamProfile>{{"800x600", {20}}}));
    EXPECT_EQ(caps->fps_options, (std::vector<std::uint32_t>{20}));
    EXPECT_EQ(
        fallback.text(),
        "[camera] compatible format list came back empty for source_index=\"0\"; probing resolutions and frame rates\n"
        "[camera] falling back to active camera format for source_index=\"0\" format=\"800x600@20FPS, YUYV\"\n");
}

TEST_F(LocalCapabilities, LibraryFailuresMapToCameraErrors) {
    auto locked = backend_with({{"openError", "Permission denied"}, {"formats", formats({f("YUYV", 640, 480, {30})})}});
    EXPECT_EQ(camera::local_capabilities(locked, std::uint32_t{0}).error(),
              AppError::make("CAMERA_PERMISSION_DENIED",
                             "Unable to query the selected local camera capabilities. Permission denied"));
    auto broken =
        backend_with({{"formatsError", "Input/output error"}, {"formats", formats({f("YUYV", 640, 480, {30})})}});
    EXPECT_EQ(
        camera::local_capabilities(broken, std::uint32_t{0}).error(),
        AppError::make("CAMERA_OPEN_FAILED", "Unable to read the selected local camera formats. Input/output error"));
    EXPECT_EQ(broken.journal().back(), "release") << "the camera is released on failure too";
}

TEST_F(LocalCapabilities, BySourceIdWithoutASession) {
    auto path = test_support::write_script(
        dir, {{"devices", {{{"name", "Scope"}, {"index", 0}, {"formats", formats({f("YUYV", 640, 480, {30})})}}}}});
    camera::CameraService service(std::make_shared<platform::FakeCameraBackend>(path));
    auto local = service.get_capabilities_for_source("uvc:index:0");
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_EQ(local->resolutions, (std::vector<std::string>{"640x480"}));
    EXPECT_EQ(service.open_session_count_for_tests(), 0u);
    EXPECT_EQ(service.get_capabilities_for_source("uvc:legacy-1").error().message,
              "The selected camera source identifier uses an unsupported legacy format.");
    EXPECT_EQ(
        service.get_capabilities_for_source("onvif-1").error(),
        AppError::make("CAMERA_OPEN_FAILED", "The selected source identifier is not supported for capability lookup."));
    EXPECT_EQ(service.get_capabilities_for_source("manual-rtsp-1"), kDefaults) << "ffprobe fails on the bare id";
    EXPECT_EQ(service.get_capabilities("rtsp-1").error().code, "CAMERA_DEVICE_LOST");
}
