#include "commands/capture.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "commands/app_state.hpp"
#include "commands/tracking.hpp"
#include "recorder/unstored.hpp"
#include "storage/media_files.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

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
        // The frame can take the whole wait: taken with a copy of the service (its tool
        // lookup and its wait), so another camera's snapshot need not queue behind it.
        const snapshot::SnapshotService snapshotter = *state.snapshot.lock();
        auto captured = snapshotter.capture_rtsp_snapshot_bytes(rtsp->url, rtsp->auth, format);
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
        // Success only once it is listed: a snapshot the state file does not
        // name would never show again after a restart, so it is noted first
        // and the next start lists it.
        const contracts::MediaItem item{
            result.path, "image", prepared->saved_at, *bucket, width, height, std::nullopt, std::nullopt};
        const auto note = storage->note_unlisted_snapshot(item);
        auto listed = storage->add_media(item);
        if (!listed) return fail(listed.error().code, storage::not_listed_text("snapshot") + listed.error().message);
        storage::StorageService::drop_unlisted_snapshot_note(note);
        save_location_type = storage->settings().media_directory_mode;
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
    // The page ends a recording by timers that wait while one of its dialogs holds
    // its script: the stored copy is cut where they would have ended it.
    std::optional<double> longest;
    {
        auto storage = state.storage.lock();
        if (auto writable = storage->check_recording_folder(bucket.value_or("")); !writable) {
            return std::unexpected(writable.error());
        }
        longest = static_cast<double>(recorder::longest_recording_sec(storage->settings()));
    }
    // The recording's ffmpeg starts at once, and its opening of the camera is waited
    // for without the recorder lock: a slow or silent camera takes seconds to
    // answer, and the other recordings' commands need not wait for it.
    auto begun = state.recorder.lock()->begin_recording(session_id, *resolved, std::move(bucket), longest);
    if (!begun) return std::unexpected(begun.error());
    const recorder::Opening seen = begun->wait_opening();
    return state.recorder.lock()->finish_start(begun->handle, seen);
}

namespace {

recorder::RecordingServices recording_services(AppState& state) {
    // The page lists again when the core stores a recording it did not ask
    // for (one an earlier run left, one whose camera ended it).
    return {state.recorder, state.storage, [&state](const std::string& path) { state.events.recording_listed(path); }};
}

}  // namespace

Result<contracts::RecordingResult> stop_recording(
    const std::string& recording_id, const std::optional<contracts::BrowserRecordingCapture>& browser_capture,
    AppState& state) {
    std::optional<std::string> bucket;
    std::string session_id_of_recording;
    bool rtsp = false;
    std::optional<recorder::StoppedRecording> stopped;
    {
        auto recorder = state.recorder.lock();
        auto session_id = recorder->recording_session_id(recording_id);
        if (!session_id) return std::unexpected(session_id.error());
        session_id_of_recording = *session_id;
        bucket = recorder->recording_media_bucket(recording_id);
        rtsp = recorder->is_rtsp_recording(recording_id);
        stopped = recorder->stopped_recording(recording_id);
    }
    if (!bucket) {
        auto from_session = state.camera.lock()->media_bucket_for_session(session_id_of_recording);
        if (!from_session) return std::unexpected(from_session.error());
        bucket = std::move(*from_session);
    }

    if (stopped) {
        // Stopped before, its file not stored: only the move is retried (a
        // capture sent again is not appended twice).
    } else if (rtsp) {
        auto output = state.recorder.lock()->stop_rtsp_recording(recording_id);
        if (!output) return std::unexpected(output.error());
        stopped = state.recorder.lock()->stopped_recording(recording_id);
        if (!stopped) return fail(codes::RECORDING_WRITE_FAILED, "The requested recording session does not exist.");
    } else {
        if (!browser_capture) {
            return fail(codes::RECORDING_WRITE_FAILED,
                        "A captured browser recording is required before Tarnivell can finalize the recording file.");
        }
        // The data still with the page (all of it, where the page could not
        // hand it over while recording).
        auto tail = decode_payload(codes::RECORDING_WRITE_FAILED, "recording", browser_capture->data_base64);
        if (!tail) return std::unexpected(tail.error());
        recorder::BrowserStop stop{.mime_type = browser_capture->mime_type,
                                   .duration_sec = browser_capture->duration_sec,
                                   .width = browser_capture->width,
                                   .height = browser_capture->height,
                                   .poster = std::nullopt};
        if (browser_capture->poster_base64) {
            auto decoded =
                decode_payload(codes::RECORDING_WRITE_FAILED, "recording poster", *browser_capture->poster_base64);
            if (!decoded) return std::unexpected(decoded.error());
            stop.poster = std::move(*decoded);
        }
        auto finished = state.recorder.lock()->finish_browser_recording(recording_id, *tail, std::move(stop));
        if (!finished) return std::unexpected(finished.error());
        stopped = std::move(*finished);
    }

    auto stored = recorder::store_recording(recording_services(state),
                                            {recording_id, session_id_of_recording, bucket, *stopped, std::nullopt},
                                            *bucket,
                                            true);
    if (!stored) return std::unexpected(stored.error());
    if (stopped->made_by_page)
        return contracts::RecordingResult{stored->path, stored->duration_sec, true, std::nullopt};
    return stored;
}

AppError recording_piece_too_large() {
    return AppError::make(
        codes::RECORDING_WRITE_FAILED,
        fmt::format("A piece of recording data may hold at most {} bytes (4 MiB).", kMaxRecordingPieceBytes));
}

Result<std::uint64_t> append_recording_data(const std::string& recording_id, std::uint64_t offset,
                                            const std::string& mime_type, const std::string& data_base64,
                                            AppState& state) {
    const auto too_large = [] { return std::unexpected(recording_piece_too_large()); };
    // Longer Base64 always decodes to more than the limit: refused without decoding.
    if (data_base64.size() > (kMaxRecordingPieceBytes + 2) / 3 * 4) return too_large();
    auto bytes = decode_payload(codes::RECORDING_WRITE_FAILED, "recording", data_base64);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kMaxRecordingPieceBytes) return too_large();
    return state.recorder.lock()->append_browser_data(recording_id, offset, *bytes, mime_type);
}

Result<contracts::RecordingStatus> get_recording_status(const std::string& recording_id, AppState& state) {
    return state.recorder.lock()->get_recording_status(recording_id);
}

void stop_capture_at_exit(AppState& state) {
    state.preview.lock()->shutdown();
    recorder::store_recordings_at_exit(recording_services(state));
}

UnstoredAtStart unstored_at_start(AppState& state) {
    const auto folder = recorder::unstored_recordings_folder(state.storage.lock()->application_support());
    UnstoredAtStart found;
    found.notes = recorder::unstored_recording_notes(folder);
    found.files = recorder::unstored_folder_files(folder);
    return found;
}

void store_unstored_recordings(AppState& state, const UnstoredAtStart& found) {
    recorder::store_unstored_recordings(recording_services(state), found.notes);
    const auto folder = recorder::unstored_recordings_folder(state.storage.lock()->application_support());
    recorder::remove_files_no_note_names(folder, found.files);
}

}  // namespace tarnivell::commands
