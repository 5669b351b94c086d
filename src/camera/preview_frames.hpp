#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "contracts/app_error.hpp"
#include "platform/camera_backend.hpp"

// One still picture of a source as a "data:image/jpeg;base64," URL: a local camera's
// frame (opened for a moment on a worker thread, 6 s for the caller) or one RTSP frame
// made by ffmpeg (10 s for the caller). Used by the preview service.
namespace tarnivell::camera {

// The pixel formats a camera is opened with for a frame, in this order (no GRAY).
inline constexpr std::array<platform::PixelFormat, 5> kFrameOpenFormats = {platform::PixelFormat::Mjpeg,
                                                                           platform::PixelFormat::Yuyv,
                                                                           platform::PixelFormat::Nv12,
                                                                           platform::PixelFormat::RawRgb,
                                                                           platform::PixelFormat::RawBgr};

struct FrameReadPolicy {
    int attempts = 20;
    std::chrono::milliseconds pause{120};
};

// The local camera's frame, through the process-wide camera backend: worker thread
// "preview-first-frame-{index}", waited for at most 6 s.
[[nodiscard]] Result<std::string> capture_first_frame(const platform::DeviceIndex& index);

// The same with an explicit backend and bounds (tests).
[[nodiscard]] Result<std::string> capture_first_frame(std::shared_ptr<platform::CameraBackend> backend,
                                                      const platform::DeviceIndex& index,
                                                      std::chrono::milliseconds wait = std::chrono::seconds(6),
                                                      FrameReadPolicy reads = {});

// The worker's body: open, choose a format near 1280x720 at 30, stream, read, release.
[[nodiscard]] Result<std::string> capture_first_frame_inner(platform::CameraBackend& backend,
                                                            const platform::DeviceIndex& index,
                                                            FrameReadPolicy reads = {});

// Reads one frame of an open stream and returns it as a JPEG data URL (quality 82,
// at most 1280x720).
[[nodiscard]] Result<std::string> capture_frame_data_url(platform::CameraHandle& camera, FrameReadPolicy reads = {});

// The format nearest the 1280x720 at 30 target: pixel-format priority first
// (YUYV, NV12, GRAY, MJPEG, RAWRGB, RAWBGR), then size distance, then rate distance;
// the first listed wins a tie.
std::optional<platform::CameraFormat> choose_preview_format(std::span<const platform::CameraFormat> formats);

// One RTSP frame for a refresh: the credentials go into the URL as stored, ffmpeg is
// looked up, and worker "preview-rtsp-first-frame" is waited for at most `wait`.
// Its ffmpeg runs are bounded by the same deadline, so none outlives the wait.
[[nodiscard]] Result<std::string> capture_rtsp_frame(const std::string& url, const std::optional<std::string>& username,
                                                     const std::optional<std::string>& password,
                                                     std::chrono::milliseconds wait = std::chrono::seconds(10));

template <class Auth>
[[nodiscard]] Result<std::string> capture_rtsp_frame(const std::string& url, const std::optional<Auth>& auth) {
    if (!auth) return capture_rtsp_frame(url, std::nullopt, std::nullopt);
    return capture_rtsp_frame(url, auth->username, auth->password);
}

// The ffmpeg attempts with the time-out flags "-timeout", "-rw_timeout", "-stimeout"
// in turn; each run is killed at `deadline` when it is still going.
[[nodiscard]] Result<std::string> capture_rtsp_first_frame_with_ffmpeg(
    const std::string& ffmpeg, const std::string& input_url,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tarnivell::camera
