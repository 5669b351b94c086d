#include "commands/capture.hpp"

#include <fmt/format.h>

#include "commands/app_state.hpp"
#include "commands/tracking.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::commands {
namespace {

[[nodiscard]] Result<std::vector<std::uint8_t>> decode_payload(std::string_view code, std::string_view label,
                                                               std::string_view text) {
    auto bytes = util::base64_decode_strict(text);
    if (!bytes)
        return fail(code,
                    fmt::format("Unable to decode the {} payload before writing it to disk. {}", label, bytes.error()));
    return std::move(*bytes);
}

std::string created_now() {
    return system_time_to_millis_string(std::chrono::system_clock::now()).value_or("0");
}

contracts::MediaItem video_item(const std::string& path, const std::string& bucket, std::optional<std::uint32_t> width,
                                std::optional<std::uint32_t> height, double duration,
                                std::optional<std::string> thumbnail) {
    return contracts::MediaItem{path, "video", created_now(), bucket, width, height, duration, std::move(thumbnail)};
}

}  // namespace

Result<contracts::SnapshotResult> take_snapshot(const std::string& session_id,
                                                const contracts::SnapshotOptions& options,
                                                const std::optional<contracts::BrowserSnapshotCapture>& browser_capture,
                                                AppState& state) {
    const std::string format = options.format ? util::to_lower(*options.format) : std::string("jpg");
    auto prepared = state.snapshot.lock()->take_snapshot(session_id, format);
    if (!prepared) return std::unexpected(prepared.error());
    auto bucket = state.camera.lock()->media_bucket_for_session(session_id);
    if (!bucket) return std::unexpected(bucket.error());
    auto resolved = state.camera.lock()->resolve_session(session_id);
    if (!resolved) return std::unexpected(resolved.error());

    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    if (browser_capture) {
        auto decoded = decode_payload(codes::CAMERA_OPEN_FAILED, "snapshot", browser_capture->data_base64);
        if (!decoded) return std::unexpected(decoded.error());
        bytes = std::move(*decoded);
        width = browser_capture->width;
        height = browser_capture->height;
    } else if (const auto* rtsp = resolved->rtsp()) {
        auto captured = state.snapshot.lock()->capture_rtsp_snapshot_bytes(rtsp->url, rtsp->auth, format);
        if (!captured) return std::unexpected(captured.error());
        bytes = std::move(*captured);
    } else {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "A live browser preview frame is required before Tarnivell can save a snapshot.");
    }

    contracts::SnapshotResult result;
    std::string save_location_type;
    {
        auto storage = state.storage.lock();
        auto written = storage->materialize_snapshot_bytes(*bucket, format, prepared->saved_at, bytes);
        if (!written) return std::unexpected(written.error());
        result = std::move(*written);
        storage->add_media(contracts::MediaItem{
            result.path, "image", prepared->saved_at, *bucket, width, height, std::nullopt, std::nullopt});
        save_location_type = storage->state.settings.media_directory_mode;
    }
    track_event_internal(
        "snapshot_succeeded", {{"format", result.format}, {"save_location_type", save_location_type}}, state);
    return result;
}

Result<contracts::RecordingHandle> start_recording(const std::string& session_id, const contracts::RecordingOptions&,
                                                   AppState& state) {
    // The bucket is taken now and kept with the recording: the page may close
    // the session (unplug) before it stops the recording.
    Result<camera::ResolvedSession> resolved = std::unexpected(AppError{});
    std::optional<std::string> bucket;
    {
        auto camera = state.camera.lock();
        resolved = camera->resolve_session(session_id);
        if (auto b = camera->media_bucket_for_session(session_id)) bucket = std::move(*b);
    }
    if (!resolved) return std::unexpected(resolved.error());
    return state.recorder.lock()->start_recording(session_id, *resolved, std::move(bucket));
}

Result<contracts::RecordingResult> stop_recording(
    const std::string& recording_id, const std::optional<contracts::BrowserRecordingCapture>& browser_capture,
    AppState& state) {
    std::optional<std::string> bucket;
    std::string session_id_of_recording;
    bool rtsp = false;
    {
        auto recorder = state.recorder.lock();
        auto session_id = recorder->recording_session_id(recording_id);
        if (!session_id) return std::unexpected(session_id.error());
        session_id_of_recording = *session_id;
        bucket = recorder->recording_media_bucket(recording_id);
        rtsp = recorder->is_rtsp_recording(recording_id);
    }
    if (!bucket) {
        auto from_session = state.camera.lock()->media_bucket_for_session(session_id_of_recording);
        if (!from_session) return std::unexpected(from_session.error());
        bucket = std::move(*from_session);
    }

    contracts::RecordingResult reply;
    contracts::MediaItem item;
    if (rtsp) {
        auto output = state.recorder.lock()->stop_rtsp_recording(recording_id);
        if (!output) return std::unexpected(output.error());
        auto stored = state.storage.lock()->materialize_recording_file(
            *bucket, output->mime_type, output->output_path.string(), output->duration_sec);
        if (!stored) return std::unexpected(stored.error());
        reply = *stored;
        item = video_item(stored->path,
                          *bucket,
                          std::nullopt,
                          std::nullopt,
                          static_cast<double>(stored->duration_sec),
                          stored->thumbnail_path);
    } else {
        if (!browser_capture) {
            return fail(codes::RECORDING_WRITE_FAILED,
                        "A captured browser recording is required before Tarnivell can finalize the recording file.");
        }
        auto data = decode_payload(codes::RECORDING_WRITE_FAILED, "recording", browser_capture->data_base64);
        if (!data) return std::unexpected(data.error());
        std::optional<std::vector<std::uint8_t>> poster;
        if (browser_capture->poster_base64) {
            auto decoded =
                decode_payload(codes::RECORDING_WRITE_FAILED, "recording poster", *browser_capture->poster_base64);
            if (!decoded) return std::unexpected(decoded.error());
            poster = std::move(*decoded);
        }
        std::optional<std::span<const std::uint8_t>> poster_span;
        if (poster) poster_span = std::span<const std::uint8_t>(*poster);
        auto stored = state.storage.lock()->materialize_recording_bytes(
            *bucket, browser_capture->mime_type, *data, browser_capture->duration_sec, poster_span);
        if (!stored) return std::unexpected(stored.error());
        auto stopped = state.recorder.lock()->stop_browser_recording(recording_id, stored->path, stored->duration_sec);
        if (!stopped) return std::unexpected(stopped.error());
        reply = *stopped;
        item = video_item(stored->path,
                          *bucket,
                          browser_capture->width,
                          browser_capture->height,
                          static_cast<double>(browser_capture->duration_sec),
                          stored->thumbnail_path);
    }
    state.storage.lock()->add_media(std::move(item));
    return reply;
}

Result<contracts::RecordingStatus> get_recording_status(const std::string& recording_id, AppState& state) {
    return state.recorder.lock()->get_recording_status(recording_id);
}

void stop_capture_at_exit(AppState& state) {
    state.preview.lock()->shutdown();
    auto finished = state.recorder.lock()->shutdown();
    for (auto& done : finished) {
        if (!done.media_bucket) continue;
        auto storage = state.storage.lock();
        auto stored = storage->materialize_recording_file(
            *done.media_bucket, done.output.mime_type, done.output.output_path.string(), done.output.duration_sec);
        if (!stored) {
            log::write(fmt::format("[recorder] unable to store a recording stopped at exit {} {}",
                                   log::kv("recording_id", done.recording_id),
                                   log::kv("error", stored.error().message)));
            continue;
        }
        storage->add_media(video_item(stored->path,
                                      *done.media_bucket,
                                      std::nullopt,
                                      std::nullopt,
                                      static_cast<double>(stored->duration_sec),
                                      stored->thumbnail_path));
    }
    state.recorder.lock()->remove_temp_dir();
}

}  // namespace tarnivell::commands
