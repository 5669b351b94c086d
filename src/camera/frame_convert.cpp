#include "camera/frame_convert.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tarnivell::camera {

namespace {

using platform::Frame;
using platform::PixelFormat;
using platform::RgbImage;

// ITU-R BT.601 limited range in its integer form, R = (298 C + 409 E + 128) >> 8,
// G = (298 C - 100 D - 208 E + 128) >> 8, B = (298 C + 516 D + 128) >> 8,
// computed in 16-bit steps that give exactly the same bytes: the multiples of
// 256 are taken out of the sum before the shift (298 = 256 + 42, 409 = 512 - 103,
// -208 = -256 + 48, 516 = 512 + 4), and what is left fits 16 bits. In that
// form the compiler runs eight or sixteen pixels per instruction.
inline std::uint8_t saturate(std::int16_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// What one U, V pair adds to each channel: inside the shift (with its rounding
// 128) and, as whole steps, after it.
struct Chroma {
    std::int16_t r, g, b;
    std::int16_t r2, g2, b2;
};

inline Chroma chroma_of(std::uint8_t u, std::uint8_t v) {
    const auto d = static_cast<std::int16_t>(u - 128);
    const auto e = static_cast<std::int16_t>(v - 128);
    return {static_cast<std::int16_t>(128 - 103 * e),
            static_cast<std::int16_t>(128 - 100 * d + 48 * e),
            static_cast<std::int16_t>(128 + 4 * d),
            static_cast<std::int16_t>(2 * e),
            static_cast<std::int16_t>(-e),
            static_cast<std::int16_t>(2 * d)};
}

inline void luma_with(std::uint8_t y, const Chroma& k, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    const auto c = static_cast<std::int16_t>(y - 16);
    const auto c42 = static_cast<std::int16_t>(42 * c);
    r = saturate(static_cast<std::int16_t>(c + k.r2 + (static_cast<std::int16_t>(c42 + k.r) >> 8)));
    g = saturate(static_cast<std::int16_t>(c + k.g2 + (static_cast<std::int16_t>(c42 + k.g) >> 8)));
    b = saturate(static_cast<std::int16_t>(c + k.b2 + (static_cast<std::int16_t>(c42 + k.b) >> 8)));
}

// Pixel pairs that share one U, V sample, into three planes. The steps are
// constants so that the loop vectorises: YUYV has Y0 U Y1 V every four bytes,
// NV12 two luma bytes against one U, V pair.
template <std::size_t kYStep, std::size_t kYNext, std::size_t kUvStep>
void convert_pairs(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t pairs,
                   std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
    for (std::size_t i = 0; i < pairs; ++i) {
        const Chroma k = chroma_of(u[i * kUvStep], v[i * kUvStep]);
        luma_with(y[i * kYStep], k, r[2 * i], g[2 * i], b[2 * i]);
        luma_with(y[i * kYStep + kYNext], k, r[2 * i + 1], g[2 * i + 1], b[2 * i + 1]);
    }
}

void interleave(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i * 3] = r[i];
        out[i * 3 + 1] = g[i];
        out[i * 3 + 2] = b[i];
    }
}

void deinterleave(const std::uint8_t* in, std::size_t n, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = in[i * 3];
        g[i] = in[i * 3 + 1];
        b[i] = in[i * 3 + 2];
    }
}

template <class T>
std::unique_ptr<T[]> uninitialised(std::size_t n) {
    return std::unique_ptr<T[]>(new T[n]);
}

std::size_t pixel_count(const Frame& frame) {
    return static_cast<std::size_t>(frame.width) * frame.height;
}

std::string too_short(const Frame& frame, std::size_t have, std::size_t need) {
    return fmt::format("{} frame of {} bytes does not cover {}x{} ({} bytes needed)",
                       platform::pixel_format_name(frame.pixel_format),
                       have,
                       frame.width,
                       frame.height,
                       need);
}

// The checks a frame passes before conversion; the text says what is wrong.
std::optional<std::string> yuyv_problem(const Frame& frame) {
    const auto& in = frame.data;
    if (in.size() % 4 != 0) return fmt::format("YUYV frame of {} bytes is not a multiple of 4 bytes", in.size());
    const std::size_t need = pixel_count(frame) * 2;
    if (in.size() < need) return too_short(frame, in.size(), need);
    return std::nullopt;
}

std::optional<std::string> nv12_problem(const Frame& frame) {
    if (frame.width % 2 != 0 || frame.height % 2 != 0) {
        return fmt::format("NV12 frame size {}x{} is not even", frame.width, frame.height);
    }
    const std::size_t need = pixel_count(frame) * 3 / 2;
    if (frame.data.size() != need) {
        return fmt::format("NV12 frame of {} bytes does not match {}x{} ({} bytes expected)",
                           frame.data.size(),
                           frame.width,
                           frame.height,
                           need);
    }
    return std::nullopt;
}

// Packed 4:2:2 pixels [first, first + count) of the frame, counted across rows
// (an odd width lets a pair straddle two rows; an odd total leaves the last
// pixel the first half of a pair), into three planes.
void yuyv_pixels(const std::uint8_t* in, std::size_t first, std::size_t count, std::uint8_t* r, std::uint8_t* g,
                 std::uint8_t* b) {
    std::size_t p = first;
    const std::size_t end = first + count;
    if (p % 2 == 1 && p < end) {
        const std::uint8_t* q = in + (p / 2) * 4;
        luma_with(q[2], chroma_of(q[1], q[3]), *r++, *g++, *b++);
        ++p;
    }
    const std::size_t pairs = (end - p) / 2;
    const std::uint8_t* q = in + (p / 2) * 4;
    convert_pairs<4, 2, 4>(q, q + 1, q + 3, pairs, r, g, b);
    p += pairs * 2;
    if (p < end) {
        q = in + (p / 2) * 4;
        luma_with(q[0], chroma_of(q[1], q[3]), r[pairs * 2], g[pairs * 2], b[pairs * 2]);
    }
}

// Row y of an NV12 frame (one U, V pair per 2 x 2 block), into three planes.
void nv12_row(const Frame& frame, std::uint32_t y, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
    const std::uint32_t w = frame.width;
    const std::uint8_t* luma = frame.data.data() + static_cast<std::size_t>(y) * w;
    const std::uint8_t* uv = frame.data.data() + pixel_count(frame) + static_cast<std::size_t>(y / 2) * w;
    convert_pairs<2, 1, 2>(luma, uv, uv + 1, w / 2, r, g, b);
}

// Planes of one row's worth of pixels, reused chunk after chunk.
struct Planes {
    explicit Planes(std::size_t n) : bytes(uninitialised<std::uint8_t>(n * 3)), r(bytes.get()), g(r + n), b(g + n) {}
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint8_t *r, *g, *b;
};

std::expected<RgbImage, std::string> from_yuyv(const Frame& frame) {
    if (auto problem = yuyv_problem(frame)) return std::unexpected(std::move(*problem));
    RgbImage out{frame.width, frame.height, std::vector<std::uint8_t>(pixel_count(frame) * 3)};
    constexpr std::size_t kChunk = 4096;  // even, so every chunk starts a pair
    Planes planes(kChunk);
    for (std::size_t p = 0; p < pixel_count(frame); p += kChunk) {
        const std::size_t n = std::min(kChunk, pixel_count(frame) - p);
        yuyv_pixels(frame.data.data(), p, n, planes.r, planes.g, planes.b);
        interleave(planes.r, planes.g, planes.b, n, out.pixels.data() + p * 3);
    }
    return out;
}

std::expected<RgbImage, std::string> from_nv12(const Frame& frame) {
    if (auto problem = nv12_problem(frame)) return std::unexpected(std::move(*problem));
    RgbImage out{frame.width, frame.height, std::vector<std::uint8_t>(pixel_count(frame) * 3)};
    Planes planes(frame.width);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        nv12_row(frame, y, planes.r, planes.g, planes.b);
        interleave(planes.r,
                   planes.g,
                   planes.b,
                   frame.width,
                   out.pixels.data() + static_cast<std::size_t>(y) * frame.width * 3);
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
    RgbImage out{frame.width, frame.height, std::vector<std::uint8_t>(frame.data.data(), frame.data.data() + need)};
    if (swap) {
        for (std::size_t i = 0; i < need; i += 3) std::swap(out.pixels[i], out.pixels[i + 2]);
    }
    return out;
}

// The source cells that each output cell covers along one axis (a box
// filter), as fixed-point weights in 1/2^14 that sum to exactly 2^14, so a
// flat picture stays flat. Every output has the same tap count (the widest,
// padded with zero weights), so the inner loops run a fixed number of times.
constexpr int kWeightBits = 14;
constexpr int kMidBits = 8;  // fraction bits kept between the two passes

struct AxisTaps {
    std::uint32_t count = 1;
    std::vector<std::uint32_t> first;
    std::vector<std::int32_t> weights;  // count per output
};

AxisTaps area_taps(std::uint32_t source, std::uint32_t target) {
    AxisTaps taps;
    taps.first.resize(target);
    std::vector<std::vector<double>> exact(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t o = 0; o < target; ++o) {
        const double start = o * scale;
        const double end = std::min<double>(source, (o + 1) * scale);
        auto first = static_cast<std::uint32_t>(std::floor(start));
        auto last = std::min<std::uint32_t>(source - 1, static_cast<std::uint32_t>(std::ceil(end)) - 1);
        if (last < first) last = first;
        double total = 0;
        for (std::uint32_t s = first; s <= last; ++s) {
            const double overlap = std::min<double>(end, s + 1.0) - std::max<double>(start, s);
            exact[o].push_back(overlap > 0 ? overlap : 0);
            total += exact[o].back();
        }
        if (total <= 0) {
            exact[o].assign(exact[o].size(), 0.0);
            exact[o][0] = 1.0;
            total = 1.0;
        }
        for (auto& w : exact[o]) w /= total;
        taps.first[o] = first;
        taps.count = std::max<std::uint32_t>(taps.count, static_cast<std::uint32_t>(exact[o].size()));
    }
    taps.weights.assign(static_cast<std::size_t>(target) * taps.count, 0);
    for (std::uint32_t o = 0; o < target; ++o) {
        // Near the far edge the window slides back so that it stays inside the source.
        const std::uint32_t first = std::min(taps.first[o], source - taps.count);
        std::int32_t* w = taps.weights.data() + static_cast<std::size_t>(o) * taps.count + (taps.first[o] - first);
        std::int32_t sum = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < exact[o].size(); ++k) {
            w[k] = static_cast<std::int32_t>(std::lround(exact[o][k] * (1 << kWeightBits)));
            sum += w[k];
            if (w[k] > w[largest]) largest = k;
        }
        w[largest] += (1 << kWeightBits) - sum;
        taps.first[o] = first;
    }
    return taps;
}

// Vertical pass: `K` rows of one plane into a row of 8.8 fixed point. The
// weights are below 2^15, so each product is a 16 x 16 -> 32 bit multiply.
template <std::uint32_t K>
void blend_rows(const std::uint8_t* const* rows, const std::int32_t* w, std::size_t n, std::uint16_t* __restrict out) {
    std::int16_t wk[K];
    const std::uint8_t* __restrict row[K];
    for (std::uint32_t k = 0; k < K; ++k) {
        wk[k] = static_cast<std::int16_t>(w[k]);
        row[k] = rows[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t sum = 1 << (kWeightBits - kMidBits - 1);
        for (std::uint32_t k = 0; k < K; ++k) sum += wk[k] * static_cast<std::int16_t>(row[k][i]);
        out[i] = static_cast<std::uint16_t>(sum >> (kWeightBits - kMidBits));
    }
}

void blend_rows_any(const std::uint8_t* const* rows, const std::int32_t* w, std::uint32_t count, std::size_t n,
                    std::uint32_t* sum, std::uint16_t* out) {
    std::fill_n(sum, n, 1u << (kWeightBits - kMidBits - 1));
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto wk = static_cast<std::uint32_t>(w[k]);
        const std::uint8_t* row = rows[k];
        for (std::size_t i = 0; i < n; ++i) sum[i] += wk * row[i];
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(sum[i] >> (kWeightBits - kMidBits));
}

// Horizontal pass: the three 8.8 planes of a row into RGB bytes, rounded to nearest.
template <std::uint32_t K>
void blend_columns(const std::uint16_t* const* mid, const AxisTaps& taps, std::uint32_t width,
                   std::uint8_t* __restrict out) {
    constexpr std::uint32_t kShift = kWeightBits + kMidBits;
    const std::uint32_t count = K == 0 ? taps.count : K;
    // Local, unaliased copies: every byte stored could otherwise be any of them.
    const std::uint16_t* __restrict r_in = mid[0];
    const std::uint16_t* __restrict g_in = mid[1];
    const std::uint16_t* __restrict b_in = mid[2];
    const std::uint32_t* __restrict first = taps.first.data();
    const std::int32_t* __restrict weights = taps.weights.data();
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t f = first[x];
        const std::int32_t* w = weights + static_cast<std::size_t>(x) * count;
        std::uint32_t r = 1u << (kShift - 1), g = r, b = r;
        for (std::uint32_t k = 0; k < count; ++k) {
            const auto wk = static_cast<std::uint32_t>(w[k]);
            r += wk * r_in[f + k];
            g += wk * g_in[f + k];
            b += wk * b_in[f + k];
        }
        out[x * 3] = static_cast<std::uint8_t>(r >> kShift);
        out[x * 3 + 1] = static_cast<std::uint8_t>(g >> kShift);
        out[x * 3 + 2] = static_cast<std::uint8_t>(b >> kShift);
    }
}

// The area resize row by row, vertical pass first (it runs along whole rows
// of one plane, which vectorises). `fill_row(y, r, g, b)` writes the three
// planes of source row y; rows are asked for once each, in order, into a
// ring just large enough for the rows that one output row blends.
template <class FillRow>
void resize_rows(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h, FillRow&& fill_row,
                 std::uint8_t* out) {
    const AxisTaps columns = area_taps(src_w, dst_w);
    const AxisTaps rows = area_taps(src_h, dst_h);
    const std::size_t n = src_w;
    auto ring = uninitialised<std::uint8_t>(n * 3 * rows.count);
    auto mid = uninitialised<std::uint16_t>(n * 3);
    auto sum = uninitialised<std::uint32_t>(rows.count > 4 ? n : 0);
    const std::uint16_t* mid_planes[3] = {mid.get(), mid.get() + n, mid.get() + 2 * n};
    auto slot = [&](std::uint32_t row, int plane) { return ring.get() + ((row % rows.count) * 3 + plane) * n; };
    std::vector<const std::uint8_t*> window(rows.count);
    std::uint32_t next = 0;  // the next source row not yet filled
    for (std::uint32_t y = 0; y < dst_h; ++y) {
        const std::uint32_t first = rows.first[y];
        for (; next < first + rows.count; ++next) fill_row(next, slot(next, 0), slot(next, 1), slot(next, 2));
        const std::int32_t* w = rows.weights.data() + static_cast<std::size_t>(y) * rows.count;
        for (int plane = 0; plane < 3; ++plane) {
            for (std::uint32_t k = 0; k < rows.count; ++k) window[k] = slot(first + k, plane);
            std::uint16_t* m = mid.get() + plane * n;
            switch (rows.count) {
                case 1: blend_rows<1>(window.data(), w, n, m); break;
                case 2: blend_rows<2>(window.data(), w, n, m); break;
                case 3: blend_rows<3>(window.data(), w, n, m); break;
                case 4: blend_rows<4>(window.data(), w, n, m); break;
                default: blend_rows_any(window.data(), w, rows.count, n, sum.get(), m); break;
            }
        }
        std::uint8_t* row_out = out + static_cast<std::size_t>(y) * dst_w * 3;
        switch (columns.count) {
            case 1: blend_columns<1>(mid_planes, columns, dst_w, row_out); break;
            case 2: blend_columns<2>(mid_planes, columns, dst_w, row_out); break;
            case 3: blend_columns<3>(mid_planes, columns, dst_w, row_out); break;
            case 4: blend_columns<4>(mid_planes, columns, dst_w, row_out); break;
            default: blend_columns<0>(mid_planes, columns, dst_w, row_out); break;
        }
    }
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
    RgbImage result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return result;
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    resize_rows(
        image.width,
        image.height,
        width,
        height,
        [&](std::uint32_t y, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
            deinterleave(image.pixels.data() + y * stride, image.width, r, g, b);
        },
        result.pixels.data());
    return result;
}

RgbImage fit_preview_size(RgbImage image) {
    if (needs_preview_resize(image.width, image.height)) return resize_area(image, kPreviewWidth, kPreviewHeight);
    return image;
}

std::expected<RgbImage, std::string> frame_to_preview_rgb(const Frame& frame) {
    const bool yuyv = frame.pixel_format == PixelFormat::Yuyv;
    const bool nv12 = frame.pixel_format == PixelFormat::Nv12;
    if (!needs_preview_resize(frame.width, frame.height) || (!yuyv && !nv12)) {
        auto rgb = frame_to_rgb(frame);
        if (!rgb) return rgb;
        return fit_preview_size(std::move(*rgb));
    }
    if (auto problem = yuyv ? yuyv_problem(frame) : nv12_problem(frame)) return std::unexpected(std::move(*problem));
    // Each source row is converted once, straight into the resize's planes:
    // the full-size RGB picture is never made.
    RgbImage out{kPreviewWidth,
                 kPreviewHeight,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(kPreviewWidth) * kPreviewHeight * 3)};
    resize_rows(
        frame.width,
        frame.height,
        kPreviewWidth,
        kPreviewHeight,
        [&](std::uint32_t y, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
            if (yuyv) {
                yuyv_pixels(frame.data.data(), static_cast<std::size_t>(y) * frame.width, frame.width, r, g, b);
            } else {
                nv12_row(frame, y, r, g, b);
            }
        },
        out.pixels.data());
    return out;
}

}  // namespace tarnivell::camera
