/*
 * Turns pixel formats and device indexes into text and picks the camera backend from the
 * environment. One name table serves printing and parsing, so the two cannot drift apart.
 * default_camera_backend makes its backend once and hands the same object to every caller.
 */
#include "platform/camera_backend.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/camera_backend_fake.hpp"
#include "platform/camera_backend_v4l2.hpp"

namespace tarnivell::platform {

namespace {
// A PixelFormat without a row here prints as UNKNOWN and cannot be parsed.
constexpr std::pair<PixelFormat, std::string_view> kNames[] = {
    {PixelFormat::Mjpeg, "MJPEG"},
    {PixelFormat::Yuyv, "YUYV"},
    {PixelFormat::Nv12, "NV12"},
    {PixelFormat::Gray, "GRAY"},
    {PixelFormat::RawRgb, "RAWRGB"},
    {PixelFormat::RawBgr, "RAWBGR"},
};

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
}  // namespace

std::string_view pixel_format_name(PixelFormat format) {
    for (const auto& [f, name] : kNames) {
        if (f == format) return name;
    }
    return "UNKNOWN";
}

// The match is exact, case included: "mjpeg" gives nullopt.
std::optional<PixelFormat> parse_pixel_format(std::string_view name) {
    for (const auto& [f, n] : kNames) {
        if (n == name) return f;
    }
    return std::nullopt;
}

std::string describe_format(const CameraFormat& format) {
    return fmt::format(
        "{}x{}@{}FPS, {}", format.width, format.height, format.frame_rate, pixel_format_name(format.pixel_format));
}

std::string index_text(const DeviceIndex& index) {
    if (const auto* number = std::get_if<std::uint32_t>(&index)) return std::to_string(*number);
    return std::get<std::string>(index);
}

std::shared_ptr<CameraBackend> make_camera_backend_from_env() {
    if (env_text("TARNIVELL_CAMERA_BACKEND") == "fake") {
        return std::make_shared<FakeCameraBackend>(env_text("TARNIVELL_FAKE_CAMERAS"));
    }
    return std::make_shared<V4l2CameraBackend>(make_system_v4l2_io());
}

std::shared_ptr<CameraBackend> default_camera_backend() {
    // Concurrent first callers wait for one construction; if it throws, the next call tries again.
    // Later changes to the environment have no effect.
    static std::once_flag once;
    static std::shared_ptr<CameraBackend> backend;
    std::call_once(once, [] { backend = make_camera_backend_from_env(); });
    return backend;
}

}  // namespace tarnivell::platform
