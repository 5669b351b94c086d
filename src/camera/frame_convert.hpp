#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/camera_backend.hpp"
#include "platform/jpeg_codec.hpp"

// Turning a camera frame into the picture the page gets: RGB conversion by pixel
// format, the thumbnail resize, and the JPEG data URL.
namespace tarnivell::camera {

// 8-bit RGB covering the frame's declared width x height (MJPEG: the decoded size).
std::expected<platform::RgbImage, std::string> frame_to_rgb(const platform::Frame& frame);

// Area-averaging resize to exactly width x height, whatever the aspect ratio.
platform::RgbImage resize_area(const platform::RgbImage& image, std::uint32_t width, std::uint32_t height);

inline constexpr std::uint32_t kPreviewWidth = 1280;
inline constexpr std::uint32_t kPreviewHeight = 720;
constexpr bool needs_preview_resize(std::uint32_t width, std::uint32_t height) {
    return width > kPreviewWidth || height > kPreviewHeight;
}

// Pictures above 1280 in width or 720 in height become exactly 1280 x 720.
platform::RgbImage fit_preview_size(platform::RgbImage image);

// frame_to_rgb followed by fit_preview_size; a large YUYV or NV12 frame is
// converted and shrunk in one pass, row by row.
std::expected<platform::RgbImage, std::string> frame_to_preview_rgb(const platform::Frame& frame);

}  // namespace tarnivell::camera
