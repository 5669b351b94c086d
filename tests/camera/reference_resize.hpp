#pragma once

// The area resize as it was first written (float taps, lround per byte), kept
// as the reference the fixed-point resize must stay within one step of.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/jpeg_codec.hpp"

namespace tarnivell::reference {

struct Tap {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

inline std::vector<Tap> area_taps(std::uint32_t source, std::uint32_t target) {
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

inline platform::RgbImage resize_area(const platform::RgbImage& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
        return platform::RgbImage{
            width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    }
    const auto columns = area_taps(image.width, width);
    const auto rows = area_taps(image.height, height);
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
    platform::RgbImage result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& tap = rows[y];
        std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            float sum = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                sum += tap.weights[k] * wide[(tap.first + k) * static_cast<std::size_t>(width) * 3 + i];
            }
            out[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(sum)), 0, 255));
        }
    }
    return result;
}

}  // namespace tarnivell::reference
