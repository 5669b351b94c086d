// Local-camera still frames: format choice, pixel conversions, resize and JPEG, and the
// worker with its wait, driven through the scripted fake camera library.
#include "camera/preview_frames.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "camera/frame_convert.hpp"
#include "platform/camera_backend_fake.hpp"
#include "platform/jpeg_codec.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

using namespace tarnivell;
using platform::CameraFormat;
using platform::Frame;
using platform::PixelFormat;
using platform::RgbImage;

namespace {

RgbImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage image{w, h, {}};
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
        image.pixels.insert(image.pixels.end(), {r, g, b});
    return image;
}

std::vector<std::uint8_t> jpeg_of(const RgbImage& image) {
    return *platform::encode_jpeg_rgb(image, 90);
}

RgbImage decode_data_url(const std::string& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto bytes = util::base64_decode_strict(url.substr(prefix.size()));
    EXPECT_TRUE(bytes);
    auto image = platform::decode_jpeg_rgb(*bytes);
    EXPECT_TRUE(image) << image.error();
    return *image;
}

nlohmann::json device(nlohmann::json formats, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json d = {{"name", "Bench Scope"}, {"index", 0}, {"formats", std::move(formats)}};
    d.update(extra);
    return d;
}

nlohmann::json fmt_entry(const char* pixel, int w, int h, nlohmann::json fps) {
    return {{"pixelFormat", pixel}, {"width", w}, {"height", h}, {"fps", std::move(fps)}};
}

constexpr camera::FrameReadPolicy kQuickReads{20, std::chrono::milliseconds(1)};

}  // namespace

TEST(PreviewFormatChoice, PriorityThenSizeThenRateThenListOrder) {
    using F = CameraFormat;
    struct Case {
        const char* name;
        std::vector<F> formats;
        F chosen;
    } cases[] = {
        {"pixel format before distance",
         {{1280, 720, 30, PixelFormat::Mjpeg}, {1280, 720, 10, PixelFormat::Yuyv}, {1280, 720, 30, PixelFormat::Nv12}},
         {1280, 720, 10, PixelFormat::Yuyv}},
        {"size distance 880 beats 1000",
         {{1920, 1080, 30, PixelFormat::Yuyv}, {640, 480, 30, PixelFormat::Yuyv}},
         {640, 480, 30, PixelFormat::Yuyv}},
        {"rate distance",
         {{1280, 720, 60, PixelFormat::Nv12}, {1280, 720, 25, PixelFormat::Nv12}},
         {1280, 720, 25, PixelFormat::Nv12}},
        {"first of equal keys",
         {{1280, 720, 25, PixelFormat::Gray}, {1280, 720, 35, PixelFormat::Gray}},
         {1280, 720, 25, PixelFormat::Gray}},
    };
    for (const auto& c : cases) {
        auto chosen = camera::choose_preview_format(c.formats);
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(*chosen, c.chosen) << c.name;
    }
    EXPECT_FALSE(camera::choose_preview_format({}));
}

TEST(FrameConversion, PixelFormatsBecomeRgb) {
    struct Case {
        const char* name;
        Frame frame;
        std::vector<std::uint8_t> rgb;
    } cases[] = {
        // BT.601 limited range: Y 235 with neutral chroma is white, Y 16 black.
        {"YUYV", {2, 1, PixelFormat::Yuyv, {235, 128, 16, 128}}, {255, 255, 255, 0, 0, 0}},
        {"YUYV red", {2, 1, PixelFormat::Yuyv, {81, 90, 81, 240}}, {255, 0, 0, 255, 0, 0}},
        {"NV12 one 2x2 block",
         {2, 2, PixelFormat::Nv12, {235, 16, 16, 235, 128, 128}},
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        {"GRAY", {2, 1, PixelFormat::Gray, {7, 200}}, {7, 7, 7, 200, 200, 200}},
        {"RAWRGB", {1, 1, PixelFormat::RawRgb, {1, 2, 3}}, {1, 2, 3}},
        {"RAWBGR", {2, 1, PixelFormat::RawBgr, {1, 2, 3, 4, 5, 6}}, {3, 2, 1, 6, 5, 4}},
    };
    for (const auto& c : cases) {
        auto rgb = camera::frame_to_rgb(c.frame);
        ASSERT_TRUE(rgb) << c.name << ": " << rgb.error();
        EXPECT_EQ(rgb->pixels, c.rgb) << c.name;
    }
}

TEST(FrameConversion, MalformedFramesAreRefused) {
    struct Case {
        const char* name;
        Frame frame;
        const char* error;
    } cases[] = {
        {"YUYV not a multiple of 4",
         {2, 1, PixelFormat::Yuyv, {1, 2, 3, 4, 5, 6}},
         "YUYV frame of 6 bytes is not a multiple of 4 bytes"},
        {"YUYV short of its size",
         {4, 2, PixelFormat::Yuyv, {1, 2, 3, 4}},
         "YUYV frame of 4 bytes does not cover 4x2 (16 bytes needed)"},
        {"NV12 odd width", {3, 2, PixelFormat::Nv12, std::vector<std::uint8_t>(9)}, "NV12 frame size 3x2 is not even"},
        {"NV12 wrong length",
         {2, 2, PixelFormat::Nv12, std::vector<std::uint8_t>(7)},
         "NV12 frame of 7 bytes does not match 2x2 (6 bytes expected)"},
        {"RAWRGB short",
         {2, 2, PixelFormat::RawRgb, std::vector<std::uint8_t>(11)},
         "RAWRGB frame of 11 bytes does not cover 2x2 (12 bytes needed)"},
        {"MJPEG empty", {2, 2, PixelFormat::Mjpeg, {}}, "no image in the JPEG file"},
        {"MJPEG not a JPEG", {2, 2, PixelFormat::Mjpeg, {0x12, 0x34, 0x56}}, "Not a JPEG file: starts with 0x12 0x34"},
    };
    for (const auto& c : cases) {
        auto rgb = camera::frame_to_rgb(c.frame);
        ASSERT_FALSE(rgb) << c.name;
        EXPECT_EQ(rgb.error(), c.error) << c.name;
    }
}

TEST(FrameConversion, MjpegWithoutHuffmanTablesDecodes) {
    // UVC cameras leave the standard Huffman tables out of their MJPEG frames.
    auto jpeg = jpeg_of(solid(32, 16, 200, 40, 40));
    std::vector<std::uint8_t> stripped;
    std::size_t removed = 0;
    for (std::size_t i = 0; i < jpeg.size();) {
        if (jpeg[i] == 0xFF && i + 3 < jpeg.size() && jpeg[i + 1] == 0xC4) {
            i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
            ++removed;
            continue;
        }
        if (jpeg[i] == 0xFF && i + 1 < jpeg.size() && jpeg[i + 1] == 0xDA) {  // start of scan: copy the rest
            stripped.insert(stripped.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
            break;
        }
        stripped.push_back(jpeg[i++]);
    }
    ASSERT_GT(removed, 0u);
    auto rgb = camera::frame_to_rgb(Frame{32, 16, PixelFormat::Mjpeg, stripped});
    ASSERT_TRUE(rgb) << rgb.error();
    EXPECT_EQ(rgb->width, 32u);
    EXPECT_NEAR(rgb->pixels[0], 200, 6);
    EXPECT_NEAR(rgb->pixels[1], 40, 6);
}

TEST(FrameResize, OnlyPicturesBeyond1280x720ShrinkAndAlwaysTo1280x720) {
    struct Case {
        std::uint32_t w, h, out_w, out_h;
    } cases[] = {{1920, 1080, 1280, 720},
                 {1280, 720, 1280, 720},
                 {640, 480, 640, 480},
                 {1600, 1200, 1280, 720},
                 {1280, 721, 1280, 720},
                 {1000, 800, 1280, 720}};
    for (const auto& c : cases) {
        auto out = camera::fit_preview_size(solid(c.w, c.h, 10, 20, 30));
        EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 3);
        EXPECT_EQ(out.pixels[out.pixels.size() - 2], 20) << "a flat picture stays flat";
    }
}

TEST(FrameResize, AreaAveragingBlendsNeighbours) {
    RgbImage stripes{4, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}};
    auto half = camera::resize_area(stripes, 2, 1);
    EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{128, 128, 128, 128, 128, 128}));
}

class LocalFrameCapture : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<platform::FakeCameraBackend> backend_for(const nlohmann::json& d) {
        return std::make_shared<platform::FakeCameraBackend>(test_support::write_script(dir, {{"devices", {d}}}));
    }
};

TEST_F(LocalFrameCapture, ChoosesTheFormatStreamsAndHandsOutAJpegDataUrl) {
    auto backend = backend_for(device(
        {fmt_entry("MJPEG", 1280, 720, {30}), fmt_entry("YUYV", 1280, 720, {10}), fmt_entry("NV12", 1280, 720, {30})}));
    log::Capture logs;
    auto url = camera::capture_first_frame(backend, std::uint32_t{0}, std::chrono::seconds(5), kQuickReads);
    ASSERT_TRUE(url) << url.error().message;
    auto image = decode_data_url(*url);
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 720u);
    const std::vector<std::string> journal = backend->journal();
    EXPECT_EQ(journal,
              (std::vector<std::string>{"open 0",
                                        "compatible_formats",
                                        "set_exact_format 1280x720@10FPS, YUYV",
                                        "open_stream",
                                        "stop_stream",
                                        "release"}));
    EXPECT_EQ(logs.text(),
              "[preview] starting first-frame capture for local camera 0\n"
              "[preview] configured local camera 0 initial_format=\"1280x720@30FPS, MJPEG\"\n"
              "[preview] selected local camera format 0 format=\"1280x720@10FPS, YUYV\"\n"
              "[preview] opened local camera stream 0\n"
              "[preview] received first frame from local camera\n"
              "[preview] finished first-frame capture for local camera 0\n");
}

TEST_F(LocalFrameCapture, LargeFramesShrinkAndAnEmptyFormatListKeepsTheCurrentFormat) {
    auto backend = backend_for(device({fmt_entry("NV12", 1920, 1080, {30})}, {{"reportNoCompatibleFormats", true}}));
    log::Capture logs;
    auto url = camera::capture_first_frame_inner(*backend, std::uint32_t{0}, kQuickReads);
    ASSERT_TRUE(url) << url.error().message;
    auto image = decode_data_url(*url);
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 720u);
    EXPECT_EQ(logs.text().find("selected local camera format"), std::string::npos);
    for (const auto& line : backend->journal()) EXPECT_FALSE(line.starts_with("set_exact_format")) << line;
}

TEST_F(LocalFrameCapture, ReadsAreRetriedAndTheirLastErrorReported) {
    auto flaky = backend_for(device({fmt_entry("YUYV", 640, 480, {30})}, {{"failReads", 19}}));
    auto url = camera::capture_first_frame_inner(*flaky, std::uint32_t{0}, kQuickReads);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(decode_data_url(*url).width, 640u) << "640x480 keeps its size";

    auto dead = backend_for(device({fmt_entry("YUYV", 640, 480, {30})}, {{"readError", "Input/output error"}}));
    auto failed = camera::capture_first_frame_inner(*dead, std::uint32_t{0}, kQuickReads);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              AppError::make("CAMERA_OPEN_FAILED",
                             "Unable to read the first preview frame from the current camera. Input/output error"));
    EXPECT_EQ(dead->journal().back(), "release") << "the camera is released after a failed read";
}

TEST_F(LocalFrameCapture, StepFailuresMapThroughTheCameraErrorRule) {
    struct Case {
        nlohmann::json extra;
        AppError error;
    } cases[] = {
        {{{"openError", "Permission denied"}},
         AppError::make("CAMERA_PERMISSION_DENIED",
                        "Unable to configure the selected local camera. Permission denied")},
        {{{"setFormatError", "Device or resource busy"}},
         AppError::make("CAMERA_OPEN_FAILED",
                        "Unable to select a stable preview format for the local camera. Device or resource busy")},
        {{{"streamError", "No space left on device"}},
         AppError::make("CAMERA_OPEN_FAILED",
                        "Unable to open the selected local camera stream. No space left on device")},
    };
    for (const auto& c : cases) {
        auto backend = backend_for(device({fmt_entry("YUYV", 640, 480, {30})}, c.extra));
        auto result = camera::capture_first_frame_inner(*backend, std::uint32_t{0}, kQuickReads);
        ASSERT_FALSE(result) << c.extra.dump();
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(LocalFrameCapture, BrokenMjpegFailsAtOnceInsteadOfWaitingOutTheTimeout) {
    const auto broken = dir.write("broken.jpg", "\xFF\xD8\xFF\xE0 not really a jpeg");
    auto backend = backend_for(device({fmt_entry("MJPEG", 640, 480, {30})}, {{"jpeg", broken}}));
    // A time-out far beyond what a busy machine needs for the decode: a capture that
    // waited it out would end with the time-out's text, or take at least that long.
    const auto started = std::chrono::steady_clock::now();
    auto result = camera::capture_first_frame(backend, std::uint32_t{0}, std::chrono::seconds(60), kQuickReads);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "CAMERA_OPEN_FAILED");
    EXPECT_TRUE(
        result.error().message.starts_with("Unable to decode the first preview frame from the current camera. "))
        << result.error().message;
}

TEST_F(LocalFrameCapture, AStoredJpegPictureIsServedForMjpeg) {
    const auto picture = dir.write("scope.jpg", [] {
        auto bytes = jpeg_of(solid(320, 240, 30, 200, 30));
        return std::string(bytes.begin(), bytes.end());
    }());
    auto backend = backend_for(device({fmt_entry("MJPEG", 320, 240, {30})}, {{"jpeg", "scope.jpg"}}));
    auto url = camera::capture_first_frame_inner(*backend, std::uint32_t{0}, kQuickReads);
    ASSERT_TRUE(url) << url.error().message;
    auto image = decode_data_url(*url);
    EXPECT_EQ(image.width, 320u);
    EXPECT_NEAR(image.pixels[1], 200, 8);
    (void)picture;
}

TEST_F(LocalFrameCapture, ASlowCameraGivesTheTimeoutAndTheWorkerFinishesOnItsOwn) {
    auto backend = backend_for(device({fmt_entry("YUYV", 64, 48, {30})}, {{"readDelayMs", 400}}));
    auto result = camera::capture_first_frame(backend, std::uint32_t{0}, std::chrono::milliseconds(100), kQuickReads);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              AppError::make("CAMERA_OPEN_FAILED",
                             "Timed out while waiting for the first preview frame from the local camera."));
    // The late worker still releases the camera. On a busy machine it may not even have
    // opened it yet (an empty journal), so wait for the release itself, bounded.
    const auto released = [&] {
        const auto journal = backend->journal();
        return !journal.empty() && journal.back() == "release";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(released()) << fmt::format("{}", fmt::join(backend->journal(), ", "));
}
