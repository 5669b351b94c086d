#include "camera/frame_convert.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace tarnivell::camera {

namespace {

using platform::Frame;
using platform::PixelFormat;
using platform::RgbImage;

std::uint8_t clamp_byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// ITU-R BT.601 limited range, integer form.
void yuv_to_rgb(int y, int u, int v, std::uint8_t* out) {
    const int c = y - 16;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clamp_byte((298 * c + 409 * e + 128) >> 8);
    out[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp_byte((298 * c + 516 * d + 128) >> 8);
}

std::size_t pixel_count(const Frame& frame) { return static_cast<std::size_t>(frame.width) * frame.height; }

std::string too_short(const Frame& frame, std::size_t have, std::size_t need) {
    return fmt::format("{} frame of {} bytes does not cover {}x{} ({} bytes needed)",
                       platform::pixel_format_name(frame.pixel_format), have, frame.width, frame.height, need);
}

std::expected<RgbImage, std::string> from_yuyv(const Frame& frame) {
    const auto& in = frame.data;
    if (in.size() % 4 != 0) {
        return std::unexpected(fmt::format("YUYV frame of {} bytes is not a multiple of 4 bytes", in.size()));
    }
    const std::size_t need = pixel_count(frame) * 2;
    if (in.size() < need) return std::unexpected(too_short(frame, in.size(), need));
    RgbImage out{frame.width, frame.height, std::vector<std::uint8_t>(pixel_count(frame) * 3)};
    const std::size_t pairs = pixel_count(frame) / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::uint8_t* p = in.data() + i * 4;
        yuv_to_rgb(p[0], p[1], p[3], out.pixels.data() + i * 6);
        yuv_to_rgb(p[2], p[1], p[3], out.pixels.data() + i * 6 + 3);
    }
    if (pixel_count(frame) % 2 == 1) {  // odd pixel count: the last pixel takes the first half of a pair
        const std::uint8_t* p = in.data() + pairs * 4;
        yuv_to_rgb(p[0], p[1], p[3], out.pixels.data() + pairs * 6);
    }
    return out;
}

std::expected<RgbImage, std::string> from_nv12(const Frame& frame) {
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    if (w % 2 != 0 || h % 2 != 0) {
        return std::unexpected(fmt::format("NV12 frame size {}x{} is not even", w, h));
    }
    const std::size_t need = pixel_count(frame) * 3 / 2;
    if (frame.data.size() != need) {
        return std::unexpected(
            fmt::format("NV12 frame of {} bytes does not match {}x{} ({} bytes expected)", frame.data.size(), w, h, need));
    }
    RgbImage out{w, h, std::vector<std::uint8_t>(pixel_count(frame) * 3)};
    const std::uint8_t* luma = frame.data.data();
    const std::uint8_t* chroma = luma + pixel_count(frame);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* uv = chroma + static_cast<std::size_t>(y / 2) * w + (x / 2) * 2;
            yuv_to_rgb(luma[static_cast<std::size_t>(y) * w + x], uv[0], uv[1],
                       out.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3);
        }
    }
    return out;
}

std::expected<RgbImage, std::string> from_gray(const Frame& frame) {
    const std::size_t need = pixel_count(frame);
    if (frame.data.size() < need) return std::unexpected(too_short(frame, frame.data.size(), need));
    RgbImage out{frame.width, frame.height, std::vector<std::uint8_t>(need * 3)};
    for (std::size_t i = 0; i < need; ++i) {
        out.pixels[i * 3] = out.pixels[i * 3 + 1] = out.pixels[i * 3 + 2] = frame.data[i];
    }
    return out;
}

std::expected<RgbImage, std::string> from_raw(const Frame& frame, bool swap) {
    const std::size_t need = pixel_count(frame) * 3;
    if (frame.data.size() < need) return std::unexpected(too_short(frame, frame.data.size(), need));
    RgbImage out{frame.width, frame.height, std::vector<std::uint8_t>(frame.data.begin(), frame.data.begin() + need)};
    if (swap) {
        for (std::size_t i = 0; i < need; i += 3) std::swap(out.pixels[i], out.pixels[i + 2]);
    }
    return out;
}

// Weights of the source cells that one output cell covers, for a separable box filter.
struct Tap {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Tap> area_taps(std::uint32_t source, std::uint32_t target) {
    std::vector<Tap> taps(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t o = 0; o < target; ++o) {
        const double start = o * scale;
        const double end = std::min<double>(source, (o + 1) * scale);
        auto first = static_cast<std::uint32_t>(std::floor(start));
        auto last = std::min<std::uint32_t>(source - 1, static_cast<std::uint32_t>(std::ceil(end)) - 1);
        if (last < first) last = first;
        Tap tap{first, {}};
        double total = 0;
        for (std::uint32_t s = first; s <= last; ++s) {
            const double overlap = std::min<double>(end, s + 1.0) - std::max<double>(start, s);
            const double weight = overlap > 0 ? overlap : 0;
            tap.weights.push_back(static_cast<float>(weight));
            total += weight;
        }
        if (total <= 0) {
            tap.weights.assign(tap.weights.size(), 0.0f);
            tap.weights[0] = 1.0f;
        } else {
            for (auto& weight : tap.weights) weight = static_cast<float>(weight / total);
        }
        taps[o] = std::move(tap);
    }
    return taps;
}

}  // namespace

std::expected<RgbImage, std::string> frame_to_rgb(const Frame& frame) {
    switch (frame.pixel_format) {
        case PixelFormat::Mjpeg: return platform::decode_jpeg_rgb(frame.data);
        case PixelFormat::Yuyv: return from_yuyv(frame);
        case PixelFormat::Nv12: return from_nv12(frame);
        case PixelFormat::Gray: return from_gray(frame);
        case PixelFormat::RawRgb: return from_raw(frame, false);
        case PixelFormat::RawBgr: return from_raw(frame, true);
    }
    return std::unexpected(std::string("unknown pixel format"));
}

RgbImage resize_area(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
        return RgbImage{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    }
    const auto columns = area_taps(image.width, width);
    const auto rows = area_taps(image.height, height);
    // Horizontal pass into floats, then vertical pass into bytes.
    std::vector<float> wide(static_cast<std::size_t>(image.height) * width * 3);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
        float* out = wide.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Tap& tap = columns[x];
            float r = 0, g = 0, b = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const std::uint8_t* px = in + (tap.first + k) * 3;
                r += tap.weights[k] * px[0];
                g += tap.weights[k] * px[1];
                b += tap.weights[k] * px[2];
            }
            out[x * 3] = r;
            out[x * 3 + 1] = g;
            out[x * 3 + 2] = b;
        }
    }
    RgbImage result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& tap = rows[y];
        std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            float sum = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                sum += tap.weights[k] * wide[(tap.first + k) * static_cast<std::size_t>(width) * 3 + i];
            }
            out[i] = clamp_byte(static_cast<int>(std::lround(sum)));
        }
    }
    return result;
}

RgbImage fit_preview_size(RgbImage image) {
    if (image.width <= 1280 && image.height <= 720) return image;
    return resize_area(image, 1280, 720);
}

}  // namespace tarnivell::camera
