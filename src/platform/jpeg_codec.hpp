#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// JPEG through libjpeg (libjpeg-turbo, API 62): decoding camera and ffmpeg frames to
// RGB, and baseline encoding with an IJG quality. Errors are libjpeg's own texts.
namespace tarnivell::platform {

// 8-bit RGB, three bytes per pixel, rows top to bottom without padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Warnings are silenced; a buffer without an image fails with "no image in the JPEG file".
std::expected<RgbImage, std::string> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg);

// Baseline JPEG, quality 1..100 on the IJG scale.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(const RgbImage& image, int quality);

}  // namespace tarnivell::platform
