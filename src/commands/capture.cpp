#include "commands/capture.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "commands/app_state.hpp"
#include "commands/tracking.hpp"
#include "platform/media_tools.hpp"
#include "platform/process.hpp"
#include "rtsp_error/media_tools.hpp"
#include "storage/media_files.hpp"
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

// A capture whose file is in place but whose list entry could not be saved.
std::string not_listed_text(std::string_view what) {
    return fmt::format("The {} is in the media folder, but the list of recent media could not be saved. ", what);
}

std::string created_now() {
    return system_time_to_millis_string(std::chrono::system_clock::now()).value_or("0");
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
        // name would never show again after a restart.
        auto listed = storage->add_media(contracts::MediaItem{
            result.path, "image", prepared->saved_at, *bucket, width, height, std::nullopt, std::nullopt});
        if (!listed) return fail(listed.error().code, not_listed_text("snapshot") + listed.error().message);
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
    if (auto writable = state.storage.lock()->check_recording_folder(bucket.value_or("")); !writable) {
        return std::unexpected(writable.error());
    }
    return state.recorder.lock()->start_recording(session_id, *resolved, std::move(bucket));
}

namespace {

std::optional<std::chrono::system_clock::time_point> start_time_of(const recorder::StoppedRecording& recording) {
    if (recording.started_at_ms == 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(recording.started_at_ms));
}

// The one road of a stopped recording into the media folder: a stop, the
// exit, or the start after a run that could not store it. An RTSP file gets
// its final copy; a file that holds no picture is not stored and goes; the
// file is moved in, named by its start, with its poster; it is listed with the
// size and length the stored file has. A recording of this run (`registered`)
// stays registered while its file waits, so a failed step can be retried.
Result<contracts::RecordingResult> store_recording(AppState& state, const recorder::UnstoredRecording& waiting,
                                                   const std::string& bucket, bool registered) {
    recorder::StoppedRecording stopped = waiting.recording;
    const std::string& id = waiting.recording_id;
    auto failed = [&](AppError error) -> Result<contracts::RecordingResult> {
        if (registered) state.recorder.lock()->statuses.insert_or_assign(id, contracts::RecordingStatus::failed);
        return std::unexpected(std::move(error));
    };
    std::shared_ptr<platform::MediaTools> tools;
    std::shared_ptr<rtsp_error::ToolLocator> ffmpeg;
    {
        auto storage = state.storage.lock();
        tools = storage->media_tools();
        ffmpeg = storage->ffmpeg_locator();
    }
    std::error_code ec;
    auto discard = [&]() -> Result<contracts::RecordingResult> {
        log::write(fmt::format("[recorder] recording holds no video, not stored {} {}",
                               log::kv("recording_id", id),
                               log::kv("path", stopped.file.string())));
        if (registered) {
            state.recorder.lock()->discard_recording(id);
        } else {
            recorder::remove_recording_files(stopped.file.parent_path(), waiting);
        }
        return fail(codes::RECORDING_WRITE_FAILED, "The recording holds no video, so it was not stored.");
    };
    // An empty file (a run that ended before the camera's first pictures) is
    // discarded as a stop that finds no video is: a final copy of it can only
    // fail, again at every start.
    if (std::filesystem::file_size(stopped.file, ec) == 0 && !ec) return discard();
    if (!stopped.made_by_page && stopped.needs_final_copy) {
        if (tools && tools->holds_video(stopped.file.string()) == false) return discard();
        if (const auto strict = rtsp_error::find_ffmpeg_binary_strict()) {
            auto made = recorder::make_final_rtsp_file(*strict, stopped.file, stopped.cut_to_sec);
            if (!made) return failed(made.error());
            if (registered) state.recorder.lock()->final_copy_made(id);
        }
        stopped.needs_final_copy = false;
    }
    // A page's WebM gets its index before it is moved in, and one probe then says
    // whether it holds a picture and what it holds: each child takes a second or
    // more on a busy machine, and none of this holds the storage lock, which
    // commands on the window's thread wait for.
    // The file as received stays as it is until the copy is stored: a stop that
    // fails keeps it for the retry.
    std::optional<storage::RecordingFacts> page_facts;
    std::optional<bool> holds_video;
    std::optional<std::string> indexed;
    if (stopped.made_by_page) {
        if (storage::normalized_recording_extension(stopped.mime_type) == "webm")
            indexed = storage::webm_copy_with_index(ffmpeg->find(), stopped.file.string());
        if (tools) {
            const auto probe = tools->probe_recording(indexed.value_or(stopped.file.string()));
            holds_video = probe.holds_video;
            page_facts = storage::StorageService::facts_from_metadata(probe.metadata);
        } else {
            page_facts = storage::RecordingFacts{};
        }
    } else if (tools) {
        holds_video = tools->holds_video(stopped.file.string());
    }
    if (holds_video == false) {
        if (indexed) std::filesystem::remove(*indexed, ec);
        return discard();
    }

    Result<contracts::RecordingResult> stored = std::unexpected(AppError{});
    storage::RecordingFacts facts = page_facts.value_or(storage::RecordingFacts{});
    // The move (a copy across file systems) and the poster take seconds: made with
    // the storage lock let go, into the media folder active now; only the listing
    // below takes the lock again.
    const storage::RecordingStore filer = state.storage.lock()->recording_store();
    // Named by its start (or by now, once): the note says where it goes before
    // it is moved, so a start after a kill between the move and the listing
    // finds it there.
    const auto named_at = start_time_of(stopped).value_or(std::chrono::system_clock::now());
    const auto to = filer.destination(bucket, stopped.mime_type, named_at);
    recorder::UnstoredRecording journal = waiting;
    journal.recording = stopped;
    journal.destination = recorder::UnstoredRecording::Destination{to.folder, to.stem, to.extension};
    const auto notes = stopped.file.parent_path();
    if (const int err = recorder::write_note(notes, journal); err != 0) {
        // The move goes on: the file is not lost, only a kill before its
        // listing would leave it unlisted.
        log::write(fmt::format("[recorder] unable to note where a recording is stored {} {}",
                               log::kv("recording_id", id),
                               log::kv("error", platform::os_error_text(err))));
    }
    if (stopped.made_by_page) {
        std::optional<std::string> poster;
        if (stopped.poster) poster = stopped.poster->string();
        stored = filer.materialize_page_recording_file(bucket,
                                                       stopped.mime_type,
                                                       indexed.value_or(stopped.file.string()),
                                                       stopped.duration_sec,
                                                       poster,
                                                       named_at,
                                                       &facts,
                                                       true);
    } else {
        stored = filer.materialize_recording_file(
            bucket, stopped.mime_type, stopped.file.string(), stopped.duration_sec, named_at, &facts);
    }
    if (indexed) std::filesystem::remove(stored ? stopped.file : std::filesystem::path(*indexed), ec);
    const bool still_waiting = std::filesystem::exists(stopped.file, ec);
    // The note goes only once the file is listed in the saved state file.
    Status listed;
    if (stored) {
        listed = state.storage.lock()->add_media(
            contracts::MediaItem{stored->path,
                                 "video",
                                 created_now(),
                                 bucket,
                                 facts.width ? facts.width : stopped.width,
                                 facts.height ? facts.height : stopped.height,
                                 facts.duration_sec.value_or(static_cast<double>(stopped.duration_sec)),
                                 stored->thumbnail_path});
    }
    const bool moved_in = stored || !still_waiting;
    if (registered) {
        auto recorder = state.recorder.lock();
        if (moved_in) {
            recorder->recording_stored(id, stored && listed);
        } else {
            recorder->statuses.insert_or_assign(id, contracts::RecordingStatus::failed);
        }
    } else if (moved_in) {
        if (stopped.poster) std::filesystem::remove(*stopped.poster, ec);
        if (stored && listed) std::filesystem::remove(recorder::note_path_for(notes, id), ec);
    }
    if (!stored) return std::unexpected(stored.error());
    if (!listed) {
        return fail(codes::RECORDING_WRITE_FAILED, not_listed_text("recording") + listed.error().message);
    }
    return stored;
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

    auto stored =
        store_recording(state, {recording_id, session_id_of_recording, bucket, *stopped, std::nullopt}, *bucket, true);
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
    auto unstored = state.recorder.lock()->shutdown();
    for (auto& waiting : unstored) {
        if (!waiting.media_bucket) continue;
        auto stored = store_recording(state, waiting, *waiting.media_bucket, true);
        if (!stored) {
            log::write(fmt::format("[recorder] unable to store a recording stopped at exit {} {}",
                                   log::kv("recording_id", waiting.recording_id),
                                   log::kv("error", stored.error().message)));
        }
    }
    state.recorder.lock()->keep_unstored();
}

namespace {

// The file a start found missing beside its note was moved into the media
// folder by a run that ended before it was listed: the first name of its
// destination's sequence that stands there and is not listed is it.
// True when the note's work is done (listed now, or nothing to list).
bool list_moved_recording(AppState& state, const recorder::UnstoredRecording& waiting) {
    const auto& to = *waiting.destination;
    std::error_code ec;
    std::optional<std::string> found;
    const storage::RecordingStore filer = state.storage.lock()->recording_store();
    for (unsigned long long n = 1;; ++n) {
        const std::string candidate = storage::media_path_candidate(to.folder, to.stem, to.extension, n);
        if (!std::filesystem::exists(candidate, ec)) break;
        auto storage = state.storage.lock();
        const auto& list = storage->recent_media();
        if (std::none_of(list.begin(), list.end(), [&](const auto& item) { return item.path == candidate; })) {
            found = candidate;
            break;
        }
    }
    if (!found) return true;
    const storage::RecordingFacts facts = filer.recording_facts(*found);
    const auto poster = filer.poster_of_stored(*found);
    const std::string bucket = waiting.media_bucket.value_or("Camera");
    auto listed = state.storage.lock()->add_media(
        contracts::MediaItem{*found,
                             "video",
                             created_now(),
                             bucket,
                             facts.width ? facts.width : waiting.recording.width,
                             facts.height ? facts.height : waiting.recording.height,
                             facts.duration_sec.value_or(static_cast<double>(waiting.recording.duration_sec)),
                             poster});
    if (!listed) return false;
    if (waiting.recording.poster) std::filesystem::remove(*waiting.recording.poster, ec);
    log::write(fmt::format("[recorder] recording of an earlier run listed {} {}",
                           log::kv("recording_id", waiting.recording_id),
                           log::kv("path", *found)));
    return true;
}

}  // namespace

std::vector<std::filesystem::path> unstored_recording_notes(AppState& state) {
    const auto folder = recorder::unstored_recordings_folder(state.storage.lock()->application_support());
    std::error_code ec;
    std::vector<std::filesystem::path> notes;
    if (!std::filesystem::is_directory(folder, ec)) return notes;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".recording-")) {
            // A note's or a copy's temporary file of a write a kill cut short:
            // only this process uses the folder now, so nothing will finish it.
            std::error_code removed;
            if (entry.is_regular_file(removed)) std::filesystem::remove(entry.path(), removed);
            continue;
        }
        if (entry.path().extension() == ".json" && !name.starts_with(".")) notes.push_back(entry.path());
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

void store_unstored_recordings(AppState& state, const std::vector<std::filesystem::path>& notes) {
    std::error_code ec;
    for (const auto& note : notes) {
        auto waiting = recorder::unstored_from_note(note);
        if (!waiting) {
            log::write(fmt::format("[recorder] unreadable note of an unstored recording kept {}",
                                   log::kv("path", note.string())));
            continue;
        }
        if (!std::filesystem::exists(waiting->recording.file, ec)) {
            if (waiting->destination) {
                if (list_moved_recording(state, *waiting)) std::filesystem::remove(note, ec);
                continue;
            }
            // Its recording never got a file (the run ended as it started).
            log::write(fmt::format("[recorder] note of a recording without its file removed {}",
                                   log::kv("path", note.string())));
            std::filesystem::remove(note, ec);
            continue;
        }
        // Held while it is stored: a recording of this run is never taken for one left.
        const auto claim = recorder::claim_recording_file(waiting->recording.file);
        if (!claim) continue;
        const std::string bucket = waiting->media_bucket.value_or("Camera");
        auto stored = store_recording(state, *waiting, bucket, false);
        if (!stored) {
            if (std::filesystem::exists(waiting->recording.file, ec)) {
                log::write(fmt::format("[recorder] recording still not stored, kept for the next start {} {}",
                                       log::kv("path", waiting->recording.file.string()),
                                       log::kv("error", stored.error().message)));
            }
            continue;
        }
        log::write(fmt::format("[recorder] recording of an earlier run stored {} {}",
                               log::kv("recording_id", waiting->recording_id),
                               log::kv("path", stored->path)));
    }
}

}  // namespace tarnivell::commands
