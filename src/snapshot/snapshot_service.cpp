/*
 * Stamps snapshots with the current time and gets a still frame from an RTSP camera by running
 * ffmpeg once and taking the image from its standard output. capture_rtsp_snapshot_bytes drives
 * the path: find ffmpeg, put the credentials into the URL, run with a deadline, sort out the
 * failures, then hand back the JPEG or pass it through reencode_as_png. Results travel as values
 * or coded errors. The options are set at construction and the const methods leave them unchanged.
 */
#include "snapshot/snapshot_service.hpp"

#include <png.h>

#include "platform/jpeg_codec.hpp"
#include "platform/process.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::snapshot {
namespace {

constexpr std::string_view kOpenFailed = codes::CAMERA_OPEN_FAILED;

bool is_jpeg(std::span<const std::uint8_t> b) {
    // The size test comes first, so an empty or two-byte buffer is not indexed past its end.
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

}  // namespace

std::string normalized_snapshot_format(std::string_view format) {
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'P' is 0x50 and becomes 0x70,
    // 'p'. So "PnG" gives "png", while "", "jpeg" and "png " give "jpg".
    if (format.size() == 3 && (format[0] | 0x20) == 'p' && (format[1] | 0x20) == 'n' && (format[2] | 0x20) == 'g') {
        return "png";
    }
    return "jpg";
}

std::vector<std::string> snapshot_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url) {
    return rtsp_error::rtsp_jpeg_frame_command(ffmpeg, input_url);
}

Result<std::vector<std::uint8_t>> reencode_as_png(std::span<const std::uint8_t> image) {
    if (!is_jpeg(image)) {
        return fail(kOpenFailed, "Unable to decode the RTSP snapshot frame. The image format could not be determined");
    }
    auto rgb = platform::decode_jpeg_rgb(image);
    if (!rgb) return fail(kOpenFailed, "Unable to decode the RTSP snapshot frame. " + rgb.error());

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = rgb->width;
    png.height = rgb->height;
    png.format = PNG_FORMAT_RGB;
    // The row step for tightly packed 8-bit RGB: a frame 640 pixels wide has rows of 1920 bytes.
    const auto stride = static_cast<png_int_32>(rgb->width * 3);
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes no image and reports through size how much memory it needs;
    // the second call then fills a buffer of that length.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgb->pixels.data(), stride, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(kOpenFailed, "Unable to encode the RTSP snapshot frame as PNG. " + message);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgb->pixels.data(), stride, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(kOpenFailed, "Unable to encode the RTSP snapshot frame as PNG. " + message);
    }
    // The second call sets size to the bytes it really wrote, so the vector ends where the PNG
    // ends.
    out.resize(size);
    return out;
}

SnapshotService::SnapshotService(Options options) : options_(std::move(options)) {
    // Calling an empty std::function throws, so a missing lookup is replaced here, before a
    // capture can use it.
    if (!options_.find_ffmpeg) options_.find_ffmpeg = &rtsp_error::find_ffmpeg_binary_strict;
}

Result<PreparedSnapshot> SnapshotService::take_snapshot(const std::string& session_id,
                                                        const std::string& format) const {
    if (util::is_blank(session_id)) {
        return fail(codes::CAMERA_DEVICE_LOST, "A live preview session is required before taking a snapshot.");
    }
    return PreparedSnapshot{format, util::now_millis_string()};
}

Result<std::vector<std::uint8_t>> SnapshotService::capture_rtsp_snapshot_bytes(
    const std::string& url, const std::optional<contracts::AuthCredentials>& auth, const std::string& format) const {
    const auto ffmpeg = options_.find_ffmpeg();
    if (!ffmpeg) {
        return fail(kOpenFailed,
                    "RTSP snapshot requires ffmpeg, but no local ffmpeg binary was found on this computer.");
    }
    const std::string input_url = rtsp_error::apply_rtsp_auth_trimmed(url, auth);
    const std::string output_format = normalized_snapshot_format(format);

    // The runner drains both pipes while ffmpeg runs and, at the deadline,
    // kills and reaps it: a camera that never sends a frame leaves no ffmpeg.
    platform::RunOptions run_options;
    run_options.timeout = options_.wait;
    auto outcome = platform::run(snapshot_ffmpeg_args(*ffmpeg, input_url), run_options);
    if (!outcome) {
        // The tool is forgotten when the run itself fails; a timeout or a bad exit keeps it.
        rtsp_error::forget_tool(*ffmpeg);
        return fail(kOpenFailed, "Unable to execute the RTSP snapshot worker. " + outcome.error().message);
    }
    // This is tested before the exit status, because a killed ffmpeg has no successful status
    // either and would be reported as a stream error instead of a timeout.
    if (outcome->timed_out) {
        return fail(codes::RTSP_TIMEOUT, "The RTSP stream did not deliver a frame in time for snapshot capture.");
    }
    // A clean exit without output counts as a failure too, since there is no frame to return.
    if (!outcome->status.success() || outcome->stdout_bytes.empty()) {
        return std::unexpected(rtsp_error::classify_rtsp_stderr(util::utf8_lossy(outcome->stderr_bytes),
                                                                kOpenFailed,
                                                                "Unable to capture an RTSP snapshot frame.",
                                                                input_url));
    }
    std::vector<std::uint8_t> bytes(outcome->stdout_bytes.begin(), outcome->stdout_bytes.end());
    if (output_format == "jpg") return bytes;
    return reencode_as_png(bytes);
}

}  // namespace tarnivell::snapshot
