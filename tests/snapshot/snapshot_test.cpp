#include "snapshot/snapshot_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <png.h>

#include "../peers/children.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/temp_dir.hpp"

namespace tarnivell::snapshot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TakeSnapshot, ChecksTheSessionAndStampsMillis) {
    SnapshotService service;
    for (const char* blank : {"", "   ", "\t\n"}) {
        EXPECT_EQ(service.take_snapshot(blank, "jpg").error(),
                  AppError::make("CAMERA_DEVICE_LOST", "A live preview session is required before taking a snapshot."));
    }
    auto prepared = service.take_snapshot("  rtsp-1 ", "PNG");
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->format, "PNG");
    EXPECT_EQ(prepared->saved_at.size(), 13u);
    EXPECT_EQ(prepared->saved_at.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(prepared->saved_at[0], '0');
}

TEST(TakeSnapshot, NormalisedFormat) {
    for (const char* png : {"png", "PNG", "pNg"}) EXPECT_EQ(normalized_snapshot_format(png), "png");
    for (const char* jpg : {"jpg", "jpeg", "", "webp", " png", "png "})
        EXPECT_EQ(normalized_snapshot_format(jpg), "jpg");
}

class FakeTool : public ::testing::Test {
protected:
    SnapshotService with_tool(const std::string& body) {
        const std::string path = dir_.write_program("ffmpeg-" + std::to_string(n_++), body);
        return SnapshotService({[path] { return std::optional<std::string>(path); }, 10s});
    }
    test::TempDir dir_{"tarnivell-snap"};
    int n_ = 0;
};

TEST_F(FakeTool, OutcomesOfTheOneFrameRun) {
    struct Case {
        const char* body;
        const char* format;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"exit 0", "jpg", "CAMERA_OPEN_FAILED", "Unable to capture an RTSP snapshot frame."},
        {"echo 'method DESCRIBE failed: 401 UNAUTHORIZED' >&2; exit 1",
         "jpg",
         "RTSP_AUTH_FAILED",
         "method DESCRIBE failed: 401 UNAUTHORIZED"},
        {"printf 'not an image'", "png", "CAMERA_OPEN_FAILED", nullptr},
        {"printf '\\377\\330\\377garbage'", "PNG", "CAMERA_OPEN_FAILED", nullptr},
    };
    for (const Case& c : cases) {
        auto r = with_tool(c.body).capture_rtsp_snapshot_bytes("rtsp://cam/x", std::nullopt, c.format);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().code, c.code) << c.body;
        if (c.message) {
            EXPECT_EQ(r.error().message, c.message) << c.body;
        } else {
            EXPECT_TRUE(r.error().message.starts_with("Unable to decode the RTSP snapshot frame. "))
                << r.error().message;
        }
        EXPECT_TRUE(r.error().retryable);
    }
    // As JPEG the same undecodable output is handed back unchanged.
    auto raw = with_tool("printf 'not an image'").capture_rtsp_snapshot_bytes("rtsp://cam/x", std::nullopt, "jpeg");
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::string(raw->begin(), raw->end()), "not an image");

    // Credentials go in trimmed; spaces only go in not at all.
    auto echo = with_tool("while [ \"$1\" != -i ]; do shift; done; printf '%s' \"$2\"");
    auto url = echo.capture_rtsp_snapshot_bytes("rtsp://cam/x", contracts::AuthCredentials{" admin ", " pw "}, "jpg");
    ASSERT_TRUE(url);
    EXPECT_EQ(std::string(url->begin(), url->end()), "rtsp://admin:pw@cam/x");
    url = echo.capture_rtsp_snapshot_bytes("rtsp://cam/x", contracts::AuthCredentials{"  ", " "}, "jpg");
    EXPECT_EQ(std::string(url->begin(), url->end()), "rtsp://cam/x");

    SnapshotService none({[] { return std::optional<std::string>{}; }, 10s});
    EXPECT_EQ(none.capture_rtsp_snapshot_bytes("rtsp://cam/x", std::nullopt, "jpg").error().message,
              "RTSP snapshot requires ffmpeg, but no local ffmpeg binary was found on this computer.");
}

struct PngInfo {
    png_uint_32 width = 0, height = 0;
    bool ok = false;
};
PngInfo read_png(const std::vector<std::uint8_t>& bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    PngInfo info;
    if (png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
        info = {img.width, img.height, true};
        png_image_free(&img);
    }
    return info;
}

// Real ffmpeg against the loopback RTSP server (one server for the group).
class RealCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto s = testing::RtspTestServer::start({.auth = "admin:secret"});
        ASSERT_TRUE(s) << s.error();
        server_ = new testing::RtspTestServer(std::move(*s));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static testing::RtspTestServer* server_;
};
testing::RtspTestServer* RealCamera::server_ = nullptr;

TEST_F(RealCamera, JpegAsDeliveredAndPngReencoded) {
    SnapshotService service;
    const contracts::AuthCredentials auth{"admin", "secret"};
    auto jpeg = service.capture_rtsp_snapshot_bytes(server_->url(), auth, "jpg");
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    ASSERT_GT(jpeg->size(), 3u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);

    auto png = service.capture_rtsp_snapshot_bytes(server_->url(), auth, "PNG");
    ASSERT_TRUE(png) << png.error().message;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GT(png->size(), 8u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png->begin()));
    PngInfo info = read_png(*png);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
}

TEST_F(RealCamera, WrongPasswordAndRefusedPortAreClassified) {
    SnapshotService service;
    auto denied =
        service.capture_rtsp_snapshot_bytes(server_->url(), contracts::AuthCredentials{"admin", "wrong-pw"}, "jpg");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, "RTSP_AUTH_FAILED");
    EXPECT_NE(denied.error().message.find("401 Unauthorized"), std::string::npos) << denied.error().message;
    EXPECT_EQ(denied.error().message.find("wrong-pw"), std::string::npos) << denied.error().message;

    auto refused = service.capture_rtsp_snapshot_bytes(
        fmt::format("rtsp://admin:secret@127.0.0.1:{}/test", testing::refused_loopback_port()), std::nullopt, "jpg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "RTSP_CONNECTION_FAILED");
    EXPECT_NE(refused.error().message.find("rtsp://***:***@127.0.0.1:"), std::string::npos) << refused.error().message;
}

TEST(SilentCamera, TimesOutAndLeavesNoFfmpegBehind) {
    testing::SilentTcpListener silent;
    SnapshotService service({{}, 1500ms});
    auto r = service.capture_rtsp_snapshot_bytes(silent.url(), std::nullopt, "jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              AppError::make("RTSP_TIMEOUT", "The RTSP stream did not deliver a frame in time for snapshot capture."));
    EXPECT_EQ(testing::count_children_named("ffmpeg"), 0);
}

}  // namespace
}  // namespace tarnivell::snapshot
