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

// Pictures above 1280 in width or 720 in height become exactly 1280 x 720.
platform::RgbImage fit_preview_size(platform::RgbImage image);

}  // namespace tarnivell::camera
