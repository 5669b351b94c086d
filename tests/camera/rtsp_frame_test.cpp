// The RTSP still frame: real ffmpeg against a loopback RTSP server (good, wrong
// password, refused, silent), and stand-in ffmpeg scripts for the time-out flag rules.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../peers/rtsp_server.hpp"
#include "camera/preview_frames.hpp"
#include "platform/jpeg_codec.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

using namespace tarnivell;
namespace peers = tarnivell::testing;

namespace {

// Child processes of this test process whose command is ffmpeg.
int ffmpeg_children() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!stat) continue;
        int pid = 0, ppid = 0;
        char comm[64] = {}, state = 0;
        const int read = std::fscanf(stat, "%d (%63[^)]) %c %d", &pid, comm, &state, &ppid);
        std::fclose(stat);
        if (read == 4 && ppid == ::getpid() && std::string(comm) == "ffmpeg") ++count;
    }
    return count;
}

std::string stand_in(const test::TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(RtspFrame, OneJpegFrameFromALoopbackServer) {
    auto server = peers::RtspTestServer::start({.auth = "admin:p@ss", .mount = "/test", .size = "320x240", .fps = 15});
    ASSERT_TRUE(server) << server.error();
    log::Capture logs;
    auto url = camera::capture_rtsp_frame(
        server->url(), std::optional<std::string>("admin"), std::optional<std::string>("p@ss"));
    ASSERT_TRUE(url) << url.error().message;
    ASSERT_TRUE(url->starts_with("data:image/jpeg;base64,"));
    auto bytes = util::base64_decode_strict(url->substr(23));
    ASSERT_TRUE(bytes);
    auto image = platform::decode_jpeg_rgb(*bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 320u);
    EXPECT_EQ(image->height, 240u);
    EXPECT_NE(logs.text().find("[preview] starting RTSP first-frame capture url=\"rtsp://***:***@127.0.0.1:"),
              std::string::npos);
    EXPECT_NE(logs.text().find("[preview] RTSP first-frame capture succeeded timeout_flag=\"-timeout\""),
              std::string::npos);
    EXPECT_EQ(logs.text().find("p@ss"), std::string::npos);
}

TEST(RtspFrame, FailuresAreClassifiedWithoutLeakingThePassword) {
    auto server = peers::RtspTestServer::start({.auth = "admin:right", .mount = "/test", .size = "160x120", .fps = 15});
    ASSERT_TRUE(server) << server.error();
    log::Capture logs;
    auto denied = camera::capture_rtsp_frame(
        server->url(), std::optional<std::string>("admin"), std::optional<std::string>("wrong-pw"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, "RTSP_AUTH_FAILED") << denied.error().message;
    EXPECT_EQ(denied.error().message.find("wrong-pw"), std::string::npos) << denied.error().message;
    EXPECT_EQ(logs.text().find("wrong-pw"), std::string::npos);

    const std::string refused_url = "rtsp://127.0.0.1:" + std::to_string(peers::refused_loopback_port()) + "/test";
    auto refused = camera::capture_rtsp_frame(refused_url, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "RTSP_CONNECTION_FAILED") << refused.error().message;
}

TEST(RtspFrame, ASilentCameraTimesOutAndLeavesNoFfmpegBehind) {
    peers::SilentTcpListener silent;
    ASSERT_NE(silent.port(), 0);
    auto late = camera::capture_rtsp_frame(silent.url(), std::nullopt, std::nullopt, std::chrono::milliseconds(1500));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), AppError::make("RTSP_TIMEOUT", "The RTSP stream did not deliver the first frame in time."));
    // The worker's ffmpeg run ends at the same deadline; give the kill a moment to be reaped.
    for (int i = 0; i < 100 && ffmpeg_children() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ffmpeg_children(), 0);
}

TEST(RtspFrame, TimeoutFlagsThatFfmpegRejectsAreTriedInTurn) {
    test::TempDir dir;
    const std::string rejects_all =
        stand_in(dir,
                 "old-ffmpeg",
                 "flag=$(echo \"$5\" | tr -d -)\n"
                 "echo \"Unrecognized option '$flag'.\" >&2\n"
                 "echo \"Error splitting the argument list: Option NOT found\" >&2\nexit 1\n");
    log::Capture logs;
    EXPECT_EQ(camera::capture_rtsp_first_frame_with_ffmpeg(rejects_all, "rtsp://cam/x"),
              fail("CAMERA_OPEN_FAILED",
                   "The local ffmpeg build does not support the RTSP timeout flags expected by Tarnivell."));
    for (const char* flag : {"-timeout", "-rw_timeout", "-stimeout"}) {
        EXPECT_NE(logs.text().find(std::string("[preview] ffmpeg does not support timeout_flag=\"") + flag + "\""),
                  std::string::npos)
            << flag;
    }

    const std::string second_flag_works =
        stand_in(dir,
                 "mid-ffmpeg",
                 "if [ \"$5\" = -timeout ]; then echo 'timeout: Option not found' >&2; exit 1; fi\n"
                 "printf 'JPEGBYTES'\n");
    EXPECT_EQ(camera::capture_rtsp_first_frame_with_ffmpeg(second_flag_works, "rtsp://cam/x"),
              "data:image/jpeg;base64," + util::base64_encode(std::string_view("JPEGBYTES")));

    const std::string silent_success = stand_in(dir, "empty-ffmpeg", "exit 0\n");
    EXPECT_EQ(camera::capture_rtsp_first_frame_with_ffmpeg(silent_success, "rtsp://cam/x"),
              fail("CAMERA_OPEN_FAILED", "Unable to open the RTSP stream."));

    const std::string other_option = stand_in(dir, "typo-ffmpeg", "echo 'Option not found: vcodecx' >&2; exit 1\n");
    EXPECT_EQ(camera::capture_rtsp_first_frame_with_ffmpeg(other_option, "rtsp://cam/x"),
              fail("CAMERA_OPEN_FAILED", "Option not found: vcodecx"))
        << "an unknown option that is no time-out flag ends the attempts";

    EXPECT_EQ(camera::capture_rtsp_first_frame_with_ffmpeg((dir.path() / "missing").string(), "rtsp://cam/x")
                  .error()
                  .message.rfind("Unable to start the RTSP first-frame worker. ", 0),
              0u);
}
