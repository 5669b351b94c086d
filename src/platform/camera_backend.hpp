#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The camera capture library as the camera module sees it: list devices, open one
// with a format request, read its formats and frame rates, set an exact format,
// stream and read frames, and the permission step. Linux has V4L2 behind it;
// tests and demos use the scripted fake (TARNIVELL_CAMERA_BACKEND=fake).
namespace tarnivell::platform {

enum class PixelFormat { Mjpeg, Yuyv, Nv12, Gray, RawRgb, RawBgr };

// "MJPEG", "YUYV", "NV12", "GRAY", "RAWRGB", "RAWBGR".
std::string_view pixel_format_name(PixelFormat format);
std::optional<PixelFormat> parse_pixel_format(std::string_view name);

struct CameraFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_rate = 0;
    PixelFormat pixel_format = PixelFormat::Mjpeg;

    friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// The library's own text form of a format, as log lines show it: "1280x720@30FPS, MJPEG".
std::string describe_format(const CameraFormat& format);

// A device is addressed by a number (V4L2: N of /dev/videoN) or by a text.
using DeviceIndex = std::variant<std::uint32_t, std::string>;

// The number in decimal or the text itself.
std::string index_text(const DeviceIndex& index);

struct CameraDevice {
    std::string name;
    DeviceIndex index;
};

struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat pixel_format = PixelFormat::Mjpeg;
    std::vector<std::uint8_t> data;
};

// Every failure of the library is a one-line readable text.
template <class T>
using CameraResult = std::expected<T, std::string>;
using CameraStatus = std::expected<void, std::string>;

using Resolution = std::pair<std::uint32_t, std::uint32_t>;  // width, height
using FrameRatesByResolution = std::map<Resolution, std::vector<std::uint32_t>>;

// One opened camera. Dropping the handle stops a running stream and releases the device.
class CameraHandle {
public:
    virtual ~CameraHandle() = default;

    // Every (size, rate, pixel format) the camera offers among the pixel formats it was
    // opened with; possibly empty.
    virtual CameraResult<std::vector<CameraFormat>> compatible_formats() = 0;
    virtual CameraResult<FrameRatesByResolution> frame_rates_by_resolution(PixelFormat format) = 0;
    // The format the camera is set to now.
    virtual CameraFormat active_format() = 0;
    // Sets exactly this format or fails; nothing else is accepted in its place.
    virtual CameraStatus set_exact_format(const CameraFormat& format) = 0;
    virtual CameraStatus open_stream() = 0;
    // Blocks until a frame arrives or the read fails.
    virtual CameraResult<Frame> read_frame() = 0;
    virtual CameraStatus stop_stream() = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    // True when capture is already allowed (always on Linux: no consent step).
    virtual bool authorized() = 0;
    // Calls done once, on any thread, with the answer; a backend may never call it.
    virtual void request_permission(std::function<void(bool granted)> done) = 0;
    virtual CameraResult<std::vector<CameraDevice>> list_devices() = 0;
    // Opens without a format preference, keeping to the allowed pixel formats.
    // No stream is started.
    virtual CameraResult<std::unique_ptr<CameraHandle>> open(const DeviceIndex& index,
                                                             std::span<const PixelFormat> allowed) = 0;
};

// TARNIVELL_CAMERA_BACKEND=fake gives the scripted fake reading TARNIVELL_FAKE_CAMERAS;
// anything else the V4L2 backend.
std::shared_ptr<CameraBackend> make_camera_backend_from_env();

// The process-wide backend, made from the environment on first use.
std::shared_ptr<CameraBackend> default_camera_backend();

}  // namespace tarnivell::platform
