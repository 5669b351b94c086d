// The fixed-point conversion and resize against their references: the BT.601
// formula as written, and the float area resize the preview first shipped with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "camera/frame_convert.hpp"
#include "reference_resize.hpp"

using namespace tarnivell;
using platform::Frame;
using platform::PixelFormat;
using platform::RgbImage;

namespace {

std::uint8_t formula(int value) {
    return static_cast<std::uint8_t>(std::clamp(value >> 8, 0, 255));
}

void expect_formula(int y, int u, int v, const std::uint8_t* rgb, const char* what) {
    const int c = y - 16, d = u - 128, e = v - 128;
    const std::uint8_t want[3] = {
        formula(298 * c + 409 * e + 128), formula(298 * c - 100 * d - 208 * e + 128), formula(298 * c + 516 * d + 128)};
    ASSERT_TRUE(std::equal(want, want + 3, rgb)) << what << " Y=" << y << " U=" << u << " V=" << v;
}

// Noise (the worst case for rounding) with saturated bars across the top.
std::vector<std::uint8_t> camera_bytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::size_t i = 0; i < n / 8; ++i) out[i] = (i / 97) % 2 ? 255 : (i % 4 == 0 ? 16 : 240);
    return out;
}

Frame frame_of(PixelFormat format, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::size_t bytes = format == PixelFormat::Yuyv ? (pixels * 2 + 3) / 4 * 4 : pixels * 3 / 2;
    return Frame{w, h, format, camera_bytes(bytes, seed)};
}

int max_difference(const RgbImage& a, const RgbImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.pixels.size() != b.pixels.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

}  // namespace

TEST(FrameConversion, EveryYuvTripleGivesTheFormulasBytes) {
    // All 2^24 triples, two luma values per pair: 4096 x 4096 pixels.
    Frame frame{4096, 4096, PixelFormat::Yuyv, std::vector<std::uint8_t>(4096u * 4096u * 2)};
    std::size_t i = 0;
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            for (int y = 0; y < 256; y += 2) {
                std::uint8_t* p = frame.data.data() + i++ * 4;
                p[0] = static_cast<std::uint8_t>(y);
                p[1] = static_cast<std::uint8_t>(u);
                p[2] = static_cast<std::uint8_t>(y + 1);
                p[3] = static_cast<std::uint8_t>(v);
            }
        }
    }
    auto rgb = camera::frame_to_rgb(frame);
    ASSERT_TRUE(rgb) << rgb.error();
    for (std::size_t pair = 0; pair < i; ++pair) {
        const std::uint8_t* p = frame.data.data() + pair * 4;
        expect_formula(p[0], p[1], p[3], rgb->pixels.data() + pair * 6, "YUYV");
        expect_formula(p[2], p[1], p[3], rgb->pixels.data() + pair * 6 + 3, "YUYV");
    }

    // NV12 takes the same arithmetic through its own layout.
    const Frame nv12 = frame_of(PixelFormat::Nv12, 64, 32, 7);
    auto planar = camera::frame_to_rgb(nv12);
    ASSERT_TRUE(planar) << planar.error();
    for (std::uint32_t y = 0; y < nv12.height; ++y) {
        for (std::uint32_t x = 0; x < nv12.width; ++x) {
            const std::uint8_t* uv = nv12.data.data() + 64 * 32 + (y / 2) * 64 + (x / 2) * 2;
            expect_formula(nv12.data[y * 64 + x], uv[0], uv[1], planar->pixels.data() + (y * 64 + x) * 3, "NV12");
        }
    }
}

TEST(FrameResize, StaysWithinOneStepOfTheFloatResize) {
    struct Case {
        const char* name;
        PixelFormat format;
        std::uint32_t w, h;
    } cases[] = {
        {"1080p YUYV", PixelFormat::Yuyv, 1920, 1080},
        {"1080p NV12", PixelFormat::Nv12, 1920, 1080},
        {"4:3 YUYV, three rows to one", PixelFormat::Yuyv, 1600, 1200},
        {"4K NV12, four taps", PixelFormat::Nv12, 3840, 2160},
        {"odd YUYV, pairs across rows", PixelFormat::Yuyv, 1921, 1083},
        {"one row too many", PixelFormat::Yuyv, 1280, 721},
        {"taller than wide, upscaled across", PixelFormat::Nv12, 1000, 800},
        {"beyond four taps", PixelFormat::Nv12, 6000, 3376},
    };
    for (const auto& c : cases) {
        const Frame frame = frame_of(c.format, c.w, c.h, c.w * 31 + c.h);
        auto full = camera::frame_to_rgb(frame);
        ASSERT_TRUE(full) << c.name << ": " << full.error();
        const RgbImage reference = reference::resize_area(*full, 1280, 720);

        auto fused = camera::frame_to_preview_rgb(frame);
        ASSERT_TRUE(fused) << c.name << ": " << fused.error();
        EXPECT_LE(max_difference(*fused, reference), 1) << c.name << " (converted and resized in one pass)";
        EXPECT_LE(max_difference(camera::resize_area(*full, 1280, 720), reference), 1) << c.name;
    }
    // Small pictures in both directions, through the general resize.
    for (auto [w, h, tw, th] : {std::array<std::uint32_t, 4>{7, 5, 3, 2}, {3, 2, 7, 5}, {1, 1, 4, 3}, {9, 1, 2, 1}}) {
        const RgbImage image{w, h, camera_bytes(static_cast<std::size_t>(w) * h * 3, w + h)};
        EXPECT_LE(max_difference(camera::resize_area(image, tw, th), reference::resize_area(image, tw, th)), 1)
            << w << "x" << h << " to " << tw << "x" << th;
    }
}

TEST(FrameResize, MalformedLargeFramesAreRefusedAsBeforeResizing) {
    const Frame odd_nv12{1921, 1080, PixelFormat::Nv12, std::vector<std::uint8_t>(1921u * 1080u * 3 / 2)};
    const Frame short_yuyv{1920, 1080, PixelFormat::Yuyv, std::vector<std::uint8_t>(1920u * 1080u)};
    for (const Frame* frame : {&odd_nv12, &short_yuyv}) {
        auto fused = camera::frame_to_preview_rgb(*frame);
        auto plain = camera::frame_to_rgb(*frame);
        ASSERT_FALSE(fused);
        ASSERT_FALSE(plain);
        EXPECT_EQ(fused.error(), plain.error());
    }
}
