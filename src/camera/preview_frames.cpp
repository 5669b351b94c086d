/*
 * Produces one JPEG data URL from a local camera. The waiting overload starts a detached worker,
 * which opens the device, settles on a format, opens the stream and hands over to the read,
 * convert and encode steps. The order matters: the format is set before the stream opens, and the
 * stream is stopped only after the frame has been read and encoded. The outcome returns through a
 * one-shot channel, so the caller's wait is bounded even when a camera call blocks.
 */
#include "camera/preview_frames.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "camera/camera_errors.hpp"
#include "camera/frame_convert.hpp"
#include "platform/jpeg_codec.hpp"
#include "util/base64.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/os.hpp"

namespace tarnivell::camera {

namespace {

using platform::CameraFormat;
using platform::PixelFormat;

// The rank is the first part of the sort key, so it outweighs size and rate: YUYV at 640x480 beats
// MJPEG at 1280x720. Lower is better, and a value outside the switch gets 6, behind the listed
// formats.
int format_priority(PixelFormat format) {
    switch (format) {
        case PixelFormat::Yuyv: return 0;
        case PixelFormat::Nv12: return 1;
        case PixelFormat::Gray: return 2;
        case PixelFormat::Mjpeg: return 3;
        case PixelFormat::RawRgb: return 4;
        case PixelFormat::RawBgr: return 5;
    }
    return 6;
}

// Subtracts the smaller from the larger because the operands are unsigned: 480 - 720 would wrap to
// a huge number instead of giving 240.
std::uint64_t distance(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

std::optional<CameraFormat> choose_preview_format(std::span<const CameraFormat> formats) {
    std::optional<CameraFormat> best;
    std::tuple<int, std::uint64_t, std::uint64_t> best_key{};
    for (const auto& f : formats) {
        // Tuples compare left to right, so a later part matters only when the earlier ones are
        // equal. Within one pixel format, 640x480 scores 640 + 240 = 880 and 1920x1080 scores 640
        // + 360 = 1000, so the smaller picture wins.
        std::tuple<int, std::uint64_t, std::uint64_t> key{format_priority(f.pixel_format),
                                                          distance(f.width, 1280) + distance(f.height, 720),
                                                          distance(f.frame_rate, 30)};
        // The strict comparison keeps the earlier entry on a tie. The test on best admits the
        // first entry, since the zeroed best_key would otherwise beat it.
        if (!best || key < best_key) {
            best = f;
            best_key = key;
        }
    }
    return best;
}

Result<std::string> capture_frame_data_url(platform::CameraHandle& camera, FrameReadPolicy reads) {
    std::optional<platform::Frame> frame;
    std::string last_error;
    // A failed read is retried after a pause. The default policy spends up to 20 x 120 ms = 2.4 s
    // in pauses, plus the reads themselves, which must fit in the caller's wait.
    for (int attempt = 0; attempt < reads.attempts; ++attempt) {
        auto read = camera.read_frame();
        if (read) {
            frame = std::move(*read);
            break;
        }
        // Only the latest failure is kept, and it is reported if no attempt succeeds.
        last_error = read.error();
        std::this_thread::sleep_for(reads.pause);
    }
    if (!frame) {
        return std::unexpected(
            map_camera_error("Unable to read the first preview frame from the current camera.", last_error));
    }
    log::write("[preview] received first frame from local camera");
    auto rgb = frame_to_preview_rgb(*frame);
    if (!rgb) {
        return std::unexpected(
            map_camera_error("Unable to decode the first preview frame from the current camera.", rgb.error()));
    }
    auto jpeg = platform::encode_jpeg_rgb(*rgb, 82);
    if (!jpeg) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    fmt::format("Unable to encode the first preview frame. {}", jpeg.error()));
    }
    return "data:image/jpeg;base64," + util::base64_encode(*jpeg);
}

Result<std::string> capture_first_frame_inner(platform::CameraBackend& backend, const platform::DeviceIndex& index,
                                              FrameReadPolicy reads) {
    const std::string id = platform::index_text(index);
    log::write(fmt::format("[preview] starting first-frame capture for local camera {}", id));
    auto opened = backend.open(index, kFrameOpenFormats);
    if (!opened)
        return std::unexpected(map_camera_error("Unable to configure the selected local camera.", opened.error()));
    auto& camera = **opened;
    log::write(fmt::format("[preview] configured local camera {} {}",
                           id,
                           log::kv("initial_format", platform::describe_format(camera.active_format()))));
    // A failed or empty listing is not an error: the camera then streams in the format that open
    // settled on.
    auto formats = camera.compatible_formats();
    if (formats && !formats->empty()) {
        // The dereference relies on the emptiness check above, as the chooser returns no value
        // only for an empty list.
        const CameraFormat chosen = *choose_preview_format(*formats);
        if (auto set = camera.set_exact_format(chosen); !set) {
            return std::unexpected(
                map_camera_error("Unable to select a stable preview format for the local camera.", set.error()));
        }
        log::write(fmt::format(
            "[preview] selected local camera format {} {}", id, log::kv("format", platform::describe_format(chosen))));
    }
    if (auto stream = camera.open_stream(); !stream) {
        return std::unexpected(map_camera_error("Unable to open the selected local camera stream.", stream.error()));
    }
    log::write(fmt::format("[preview] opened local camera stream {}", id));
    // The result is held rather than returned at once, so the stream is stopped after a failed
    // capture as well as a good one.
    auto result = capture_frame_data_url(camera, reads);
    (void)camera.stop_stream();
    log::write(fmt::format("[preview] finished first-frame capture for local camera {}", id));
    return result;
}

Result<std::string> capture_first_frame(std::shared_ptr<platform::CameraBackend> backend,
                                        const platform::DeviceIndex& index, std::chrono::milliseconds wait,
                                        FrameReadPolicy reads) {
    util::OneShotChannel<Result<std::string>> channel;
    const std::string thread_name = "preview-first-frame-" + platform::index_text(index);
    try {
        // The worker is detached and may still run after the caller timed out, so it owns copies
        // of its inputs and a share of the backend, with no reference into this stack frame.
        std::thread([sender = channel.sender(), backend = std::move(backend), index, reads, thread_name]() mutable {
            util::name_this_thread(thread_name);
            sender.send(capture_first_frame_inner(*backend, index, reads));
        }).detach();
    } catch (const std::system_error& error) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    fmt::format("Unable to start the local camera preview worker. {}", error.what()));
    }
    // The outer result tells whether the worker answered in time; the inner one carries the
    // capture's own success or error, passed on unchanged.
    auto result = channel.recv_timeout(wait);
    if (!result) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Timed out while waiting for the first preview frame from the local camera.");
    }
    return std::move(*result);
}

Result<std::string> capture_first_frame(const platform::DeviceIndex& index) {
    return capture_first_frame(platform::default_camera_backend(), index);
}

}  // namespace tarnivell::camera
