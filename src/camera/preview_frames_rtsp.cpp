// The RTSP still frame: one ffmpeg run that writes a single JPEG to its output.
#include "camera/preview_frames.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/base64.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/os.hpp"
#include "util/text.hpp"

namespace tarnivell::camera {

namespace {

// Shared by the worker's deadline and the caller's wait, so the user sees the same text whichever
// expires first.
constexpr std::string_view kFrameLate = "The RTSP stream did not deliver the first frame in time.";

}  // namespace

// Tries one flag per pass, and only a rejected flag leads to another pass. A start failure, a
// time-out, a picture or any other ffmpeg error ends the loop at once, so a stream that fails for
// its own reasons is not opened again with the next flag.
Result<std::string> capture_rtsp_first_frame_with_ffmpeg(
    const std::string& ffmpeg, const std::string& input_url,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (const std::string_view flag_name : rtsp_error::kRtspTimeoutFlags) {
        const std::string flag(flag_name);
        log::write(fmt::format("[preview] trying RTSP first-frame capture {}", log::kv("timeout_flag", flag)));
        platform::RunOptions options;
        if (deadline) {
            // The remaining time is worked out anew on each pass, so the attempts share one
            // budget: with 10 s in all, a first run rejected after 200 ms leaves about 9800 ms for
            // the second. Once the deadline has passed the difference is zero or negative, and the
            // clamp turns it into 1 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            options.timeout = std::max(left, std::chrono::milliseconds(1));
        }
        auto ran = platform::run(rtsp_error::rtsp_jpeg_frame_command(
                                     ffmpeg, input_url, std::pair<std::string, std::string>{flag, "10000000"}),
                                 options);
        // This branch means ffmpeg could not be run at all, so another flag would not help. The
        // path is handed to forget_tool before the error is returned.
        if (!ran) {
            rtsp_error::forget_tool(ffmpeg);
            return fail(codes::CAMERA_OPEN_FAILED,
                        fmt::format("Unable to start the RTSP first-frame worker. {}", ran.error().message));
        }
        if (ran->timed_out) {
            // The caller has stopped waiting by now; the run was killed and reaped so none lingers.
            log::write(fmt::format("[preview] RTSP first-frame capture stopped at its deadline {}",
                                   log::kv("timeout_flag", flag)));
            return fail(codes::RTSP_TIMEOUT, std::string(kFrameLate));
        }
        // A successful exit without output does not count as a frame and is handled below as a
        // failure. The output bytes go into the URL as they are, with no resize or second encoding
        // here.
        if (ran->success() && !ran->stdout_bytes.empty()) {
            log::write(fmt::format("[preview] RTSP first-frame capture succeeded {}", log::kv("timeout_flag", flag)));
            return "data:image/jpeg;base64," + util::base64_encode(ran->stdout_bytes);
        }
        // The raw text is used to recognise the rejected flag and classify the error, while the
        // log lines get the masked copy, because ffmpeg may repeat the input URL with its
        // credentials.
        const std::string stderr_text = util::program_text(ran->stderr_bytes);
        const std::string masked = rtsp_error::mask_rtsp_secrets(stderr_text, input_url);
        if (rtsp_error::rejects_timeout_flag(stderr_text, flag)) {
            log::write(fmt::format(
                "[preview] ffmpeg does not support {} {}", log::kv("timeout_flag", flag), log::kv("stderr", masked)));
            continue;
        }
        log::write(fmt::format("[preview] RTSP first-frame capture failed {} {}",
                               log::kv("timeout_flag", flag),
                               log::kv("stderr", masked)));
        return std::unexpected(rtsp_error::classify_rtsp_stderr(
            stderr_text, codes::CAMERA_OPEN_FAILED, "Unable to open the RTSP stream.", input_url));
    }
    // Reached only when ffmpeg rejected each flag in the list.
    return fail(codes::CAMERA_OPEN_FAILED,
                "The local ffmpeg build does not support the RTSP timeout flags expected by Tarnivell.");
}

Result<std::string> capture_rtsp_frame(const std::string& url, const std::optional<std::string>& username,
                                       const std::optional<std::string>& password, std::chrono::milliseconds wait) {
    // From here on input_url may hold the password, so the log line uses log_url, the masked form
    // derived from it.
    const std::string input_url = rtsp_error::apply_rtsp_auth(url, username, password);
    const std::string log_url = rtsp_error::mask_rtsp_url(input_url);
    // The lookup runs on the calling thread before the deadline is set, so its time is not taken
    // from the wait.
    auto ffmpeg = rtsp_error::find_ffmpeg_binary();
    if (!ffmpeg) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "RTSP preview requires ffmpeg, but no local ffmpeg binary was found on this computer.");
    }
    util::OneShotChannel<Result<std::string>> channel;
    // Fixed before the thread starts, so thread start-up counts against the budget. The caller's
    // own wait begins slightly later, which lets a run stopped at the deadline end at about the
    // time the caller gives up.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    try {
        // The lambda holds copies of the path, both URLs and the deadline, since the detached
        // worker can outlast this call.
        std::thread([sender = channel.sender(), ffmpeg = *ffmpeg, input_url, log_url, deadline]() mutable {
            util::name_this_thread("preview-rtsp-first-frame");
            log::write(fmt::format("[preview] starting RTSP first-frame capture {}", log::kv("url", log_url)));
            sender.send(capture_rtsp_first_frame_with_ffmpeg(ffmpeg, input_url, deadline));
        }).detach();
    } catch (const std::system_error& error) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    fmt::format("Unable to start the RTSP first-frame worker thread. {}", error.what()));
    }
    // No value means the worker did not answer in time; otherwise its picture or its specific
    // error is returned as it came.
    auto result = channel.recv_timeout(wait);
    if (!result) return fail(codes::RTSP_TIMEOUT, std::string(kFrameLate));
    return std::move(*result);
}

}  // namespace tarnivell::camera
