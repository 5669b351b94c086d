#include "recorder/unstored.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/media_tools.hpp"
#include "rtsp_error/media_tools.hpp"
#include "storage/fs_ops.hpp"
#include "storage/media_files.hpp"
#include "storage/storage_service.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::recorder {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The note

namespace {

// The note as it stands in its file. Its keys are in byte order and every key
// but the destination is always written: the first notes were written that
// way, and a note reads back the same whichever run wrote it. Keys an older
// run did not write read as the defaults below.
struct NoteDestination {
    std::string extension;
    std::string folder;
    std::string stem;
};

constexpr auto json_record(std::type_identity<NoteDestination>) {
    return json::record("NoteDestination",
                        json::with_default("extension", &NoteDestination::extension),
                        json::with_default("folder", &NoteDestination::folder),
                        json::with_default("stem", &NoteDestination::stem));
}

struct Note {
    std::optional<double> cut_to_sec;
    std::optional<NoteDestination> destination;
    std::uint64_t duration_sec = 1;
    std::string file;
    std::optional<std::uint32_t> height;
    bool made_by_page = false;
    std::optional<std::string> media_bucket;
    std::optional<std::string> mime_type;
    // A note of an older run has no such flag: its RTSP file was finished.
    bool needs_final_copy = false;
    std::optional<std::string> poster;
    std::string recording_id;
    std::string session_id;
    std::uint64_t started_at = 0;
    std::optional<std::uint32_t> width;
};

constexpr auto json_record(std::type_identity<Note>) {
    return json::record("Note",
                        json::optional("cutToSec", &Note::cut_to_sec),
                        json::when_present("destination", &Note::destination),
                        json::with_default("durationSec", &Note::duration_sec),
                        json::required("file", &Note::file),
                        json::optional("height", &Note::height),
                        json::with_default("madeByPage", &Note::made_by_page),
                        json::optional("mediaBucket", &Note::media_bucket),
                        json::optional("mimeType", &Note::mime_type),
                        json::with_default("needsFinalCopy", &Note::needs_final_copy),
                        json::optional("poster", &Note::poster),
                        json::required("recordingId", &Note::recording_id),
                        json::with_default("sessionId", &Note::session_id),
                        json::with_default("startedAt", &Note::started_at),
                        json::optional("width", &Note::width));
}

// Only a plain name inside the note's folder: a note never leads elsewhere.
std::optional<fs::path> name_in_folder(const fs::path& note, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const fs::path name(*text);
    if (name.empty() || name != name.filename() || name == "." || name == "..") return std::nullopt;
    return note.parent_path() / name;
}

// A stem or extension is a plain name part: the candidates stay in that folder.
bool plain_part(const std::string& s) {
    return !s.empty() && s.find('/') == std::string::npos && s != "." && s != "..";
}

}  // namespace

fs::path unstored_recordings_folder(const fs::path& application_support) {
    return application_support / "unstored-recordings";
}

fs::path note_path_for(const fs::path& folder, const std::string& recording_id) {
    return folder / fmt::format("{}.json", recording_id);
}

std::string unstored_note_json(const UnstoredRecording& unstored) {
    const StoppedRecording& r = unstored.recording;
    Note note{.cut_to_sec = r.cut_to_sec,
              .destination = std::nullopt,
              .duration_sec = r.duration_sec,
              .file = util::utf8_lossy(r.file.filename().string()),
              .height = r.height,
              .made_by_page = r.made_by_page,
              .media_bucket = unstored.media_bucket,
              .mime_type = r.mime_type,
              .needs_final_copy = r.needs_final_copy,
              .poster = std::nullopt,
              .recording_id = unstored.recording_id,
              .session_id = unstored.session_id,
              .started_at = r.started_at_ms,
              .width = r.width};
    if (r.poster) note.poster = util::utf8_lossy(r.poster->filename().string());
    if (const auto& to = unstored.destination) {
        note.destination =
            NoteDestination{util::utf8_lossy(to->extension), util::utf8_lossy(to->folder), util::utf8_lossy(to->stem)};
    }
    return json::to_pretty(note) + "\n";
}

std::optional<UnstoredRecording> unstored_from_note_text(std::string_view text, const fs::path& note) {
    // A note is an object; the record reader would also take its fields in an array.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
    auto read = json::from_text<Note>(text);
    if (!read) return std::nullopt;
    auto file = name_in_folder(note, read->file);
    if (!file || note.filename() != note_path_for({}, read->recording_id).filename()) return std::nullopt;
    UnstoredRecording out;
    out.recording_id = std::move(read->recording_id);
    out.session_id = std::move(read->session_id);
    out.media_bucket = std::move(read->media_bucket);
    StoppedRecording& r = out.recording;
    r.file = std::move(*file);
    r.made_by_page = read->made_by_page;
    r.mime_type = read->mime_type.value_or(r.made_by_page ? "" : "video/mp4");
    r.duration_sec = std::max<std::uint64_t>(1, read->duration_sec);
    r.width = read->width;
    r.height = read->height;
    r.poster = name_in_folder(note, read->poster);
    r.started_at_ms = read->started_at;
    r.needs_final_copy = read->needs_final_copy;
    if (read->cut_to_sec && *read->cut_to_sec > 0) r.cut_to_sec = read->cut_to_sec;
    if (const auto& to = read->destination;
        to && fs::path(to->folder).is_absolute() && plain_part(to->stem) && plain_part(to->extension)) {
        out.destination = UnstoredRecording::Destination{to->folder, to->stem, to->extension};
    }
    return out;
}

std::optional<UnstoredRecording> unstored_from_note(const fs::path& note) {
    std::string text;
    if (storage::fs::read_file(note.string(), text) != 0) return std::nullopt;
    return unstored_from_note_text(text, note);
}

int write_note(const fs::path& folder, const UnstoredRecording& unstored) {
    // Replaced whole: a crash leaves the old note or the new one, never a torn one.
    return storage::fs::replace_file_atomically(note_path_for(folder, unstored.recording_id).string(),
                                                unstored_note_json(unstored));
}

std::optional<platform::Fd> claim_recording_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    platform::Fd claim(fd);
    if (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return claim;
}

void remove_recording_files(const fs::path& folder, const UnstoredRecording& unstored) {
    std::error_code ec;
    fs::remove(unstored.recording.file, ec);
    if (unstored.recording.poster) fs::remove(*unstored.recording.poster, ec);
    fs::remove(note_path_for(folder, unstored.recording_id), ec);
}

// ---------------------------------------------------------------------------
// The road into the media folder

namespace {

std::optional<std::chrono::system_clock::time_point> start_time_of(const StoppedRecording& recording) {
    if (recording.started_at_ms == 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(recording.started_at_ms));
}

// An MP4 header describes one picture size, and a copied stream keeps the
// header of its first pictures: a camera whose size was changed while it was
// recorded would store pictures its header does not describe. The recording
// keeps its first size (cut at the change); each later size becomes a part of
// its own beside it, with a note, so a kill before it is stored loses nothing.
Result<std::vector<UnstoredRecording>> split_at_size_changes(const std::string& ffmpeg,
                                                             const UnstoredRecording& waiting,
                                                             StoppedRecording& stopped) {
    std::vector<UnstoredRecording> parts;
    const SizeChanges changes = picture_size_changes(stopped.file);
    std::vector<double> bounds;
    for (const double at : changes.at_sec)
        if (!stopped.cut_to_sec || at < *stopped.cut_to_sec) bounds.push_back(at);
    if (bounds.empty()) return parts;
    const fs::path folder = stopped.file.parent_path();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        UnstoredRecording part;
        part.recording_id = fmt::format("{}-part{}", waiting.recording_id, i + 2);
        part.session_id = waiting.session_id;
        part.media_bucket = waiting.media_bucket;
        part.recording.file = folder / (part.recording_id + ".mp4");
        part.recording.mime_type = stopped.mime_type;
        const std::optional<double> to = i + 1 < bounds.size() ? std::optional(bounds[i + 1]) : stopped.cut_to_sec;
        const double length = (to ? *to : static_cast<double>(stopped.duration_sec)) - bounds[i];
        part.recording.duration_sec = static_cast<std::uint64_t>(std::max(1.0, length + 0.5));
        if (stopped.started_at_ms != 0)
            part.recording.started_at_ms = stopped.started_at_ms + static_cast<std::uint64_t>(bounds[i] * 1000);
        if (auto made = make_rtsp_segment(ffmpeg, stopped.file, bounds[i], to, changes.codec, part.recording.file);
            !made) {
            for (const auto& earlier : parts) remove_recording_files(folder, earlier);
            return std::unexpected(made.error());
        }
        if (const int err = write_note(folder, part); err != 0) {
            log::write(fmt::format("[recorder] unable to note a recording's part {} {}",
                                   log::kv("recording_id", part.recording_id),
                                   log::kv("error", platform::os_error_text(err))));
        }
        log::write(fmt::format("[recorder] recording split where its picture size changed {} at_sec={:.3f}",
                               log::kv("recording_id", part.recording_id),
                               bounds[i]));
        parts.push_back(std::move(part));
    }
    // Just short of the first changed picture.
    stopped.cut_to_sec = std::max(0.001, bounds.front() - 0.002);
    return parts;
}

}  // namespace

Result<contracts::RecordingResult> store_recording(RecordingServices services, const UnstoredRecording& waiting,
                                                   const std::string& bucket, bool registered) {
    StoppedRecording stopped = waiting.recording;
    const std::string& id = waiting.recording_id;
    auto failed = [&](AppError error) -> Result<contracts::RecordingResult> {
        if (registered) services.recorder.lock()->recording_not_stored(id);
        return std::unexpected(std::move(error));
    };
    std::shared_ptr<platform::MediaTools> tools;
    std::shared_ptr<rtsp_error::ToolLocator> ffmpeg;
    {
        auto storage = services.storage.lock();
        tools = storage->media_tools();
        ffmpeg = storage->ffmpeg_locator();
    }
    std::error_code ec;
    auto discard = [&]() -> Result<contracts::RecordingResult> {
        log::write(fmt::format("[recorder] recording holds no video, not stored {} {}",
                               log::kv("recording_id", id),
                               log::kv("path", stopped.file.string())));
        if (registered) {
            services.recorder.lock()->discard_recording(id);
        } else {
            remove_recording_files(stopped.file.parent_path(), waiting);
        }
        return fail(codes::RECORDING_WRITE_FAILED, "The recording holds no video, so it was not stored.");
    };
    // An empty file (a run that ended before the camera's first pictures) is
    // discarded as a stop that finds no video is: a final copy of it can only
    // fail, again at every start.
    if (fs::file_size(stopped.file, ec) == 0 && !ec) return discard();
    // The parts after a change of the camera's picture size, each stored as a
    // recording of its own once this one is.
    std::vector<UnstoredRecording> parts;
    if (!stopped.made_by_page && stopped.needs_final_copy) {
        if (tools && tools->holds_video(stopped.file.string()) == false) return discard();
        if (const auto strict = rtsp_error::find_ffmpeg_binary_strict()) {
            auto split = split_at_size_changes(*strict, waiting, stopped);
            if (!split) return failed(split.error());
            parts = std::move(*split);
            auto made = make_final_rtsp_file(*strict, stopped.file, stopped.cut_to_sec);
            if (!made) return failed(made.error());
            if (registered) services.recorder.lock()->final_copy_made(id);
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
            indexed = storage::webm_copy_with_index(ffmpeg->find(), stopped.file.string(), stopped.cut_to_sec);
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
        if (indexed) fs::remove(*indexed, ec);
        return discard();
    }

    Result<contracts::RecordingResult> stored = std::unexpected(AppError{});
    storage::RecordingFacts facts = page_facts.value_or(storage::RecordingFacts{});
    // The move (a copy across file systems) and the poster take seconds: made with
    // the storage lock let go, into the media folder active now; only the listing
    // below takes the lock again.
    const storage::RecordingStore filer = services.storage.lock()->recording_store();
    // Named by its start (or by now, once): the note says where it goes before
    // it is moved, so a start after a kill between the move and the listing
    // finds it there.
    const auto named_at = start_time_of(stopped).value_or(std::chrono::system_clock::now());
    const auto to = filer.destination(bucket, stopped.mime_type, named_at);
    UnstoredRecording journal = waiting;
    journal.recording = stopped;
    journal.destination = UnstoredRecording::Destination{to.folder, to.stem, to.extension};
    const auto notes = stopped.file.parent_path();
    if (const int err = write_note(notes, journal); err != 0) {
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
    if (indexed) fs::remove(stored ? stopped.file : fs::path(*indexed), ec);
    const bool still_waiting = fs::exists(stopped.file, ec);
    // The note goes only once the file is listed in the saved state file.
    Status listed;
    if (stored) {
        listed = services.storage.lock()->add_media(
            contracts::MediaItem{stored->path,
                                 "video",
                                 util::now_millis_string(),
                                 bucket,
                                 facts.width ? facts.width : stopped.width,
                                 facts.height ? facts.height : stopped.height,
                                 facts.duration_sec.value_or(static_cast<double>(stopped.duration_sec)),
                                 stored->thumbnail_path});
    }
    const bool moved_in = stored || !still_waiting;
    if (registered) {
        auto recorder = services.recorder.lock();
        if (moved_in) {
            recorder->recording_stored(id, stored && listed);
        } else {
            recorder->recording_not_stored(id);
        }
    } else if (moved_in) {
        if (stopped.poster) fs::remove(*stopped.poster, ec);
        if (stored && listed) fs::remove(note_path_for(notes, id), ec);
    }
    if (stored && listed && services.listed) services.listed(stored->path);
    if (!stored) return std::unexpected(stored.error());
    if (!listed) {
        return fail(codes::RECORDING_WRITE_FAILED, storage::not_listed_text("recording") + listed.error().message);
    }
    for (const auto& part : parts) {
        // A part that cannot be stored now keeps its note: the next start stores it.
        if (auto part_stored = store_recording(services, part, bucket, false); !part_stored) {
            log::write(fmt::format("[recorder] unable to store a recording's part after its size changed {} {}",
                                   log::kv("recording_id", part.recording_id),
                                   log::kv("error", part_stored.error().message)));
        }
    }
    return stored;
}

void store_recordings_at_exit(RecordingServices services) {
    auto unstored = services.recorder.lock()->shutdown();
    for (auto& waiting : unstored) {
        if (!waiting.media_bucket) continue;
        auto stored = store_recording(services, waiting, *waiting.media_bucket, true);
        if (!stored) {
            log::write(fmt::format("[recorder] unable to store a recording stopped at exit {} {}",
                                   log::kv("recording_id", waiting.recording_id),
                                   log::kv("error", stored.error().message)));
        }
    }
    services.recorder.lock()->keep_unstored();
}

// ---------------------------------------------------------------------------
// What an earlier run left

namespace {

// The file a start found missing beside its note was moved into the media
// folder by a run that ended before it was listed: the first name of its
// destination's sequence that stands there and is not listed is it.
// True when the note's work is done (listed now, or nothing to list).
bool list_moved_recording(RecordingServices services, const UnstoredRecording& waiting) {
    const auto& to = *waiting.destination;
    std::error_code ec;
    std::optional<std::string> found;
    const storage::RecordingStore filer = services.storage.lock()->recording_store();
    for (unsigned long long n = 1;; ++n) {
        const std::string candidate = storage::media_path_candidate(to.folder, to.stem, to.extension, n);
        if (!fs::exists(candidate, ec)) break;
        if (!fs::is_regular_file(candidate, ec)) continue;
        if (!services.storage.lock()->lists_media(candidate)) {
            found = candidate;
            break;
        }
    }
    if (!found) return true;
    const storage::RecordingFacts facts = filer.recording_facts(*found);
    const auto poster = filer.poster_of_stored(*found);
    const std::string bucket = waiting.media_bucket.value_or("Camera");
    auto listed = services.storage.lock()->add_media(
        contracts::MediaItem{*found,
                             "video",
                             util::now_millis_string(),
                             bucket,
                             facts.width ? facts.width : waiting.recording.width,
                             facts.height ? facts.height : waiting.recording.height,
                             facts.duration_sec.value_or(static_cast<double>(waiting.recording.duration_sec)),
                             poster});
    if (!listed) return false;
    if (services.listed) services.listed(*found);
    if (waiting.recording.poster) fs::remove(*waiting.recording.poster, ec);
    log::write(fmt::format("[recorder] recording of an earlier run listed {} {}",
                           log::kv("recording_id", waiting.recording_id),
                           log::kv("path", *found)));
    return true;
}

}  // namespace

std::vector<fs::path> unstored_recording_notes(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> notes;
    if (!fs::is_directory(folder, ec)) return notes;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".recording-")) {
            // A note's or a copy's temporary file of a write a kill cut short:
            // only this process uses the folder now, so nothing will finish it.
            std::error_code removed;
            if (entry.is_regular_file(removed)) fs::remove(entry.path(), removed);
            continue;
        }
        if (entry.path().extension() == ".json" && !name.starts_with(".")) notes.push_back(entry.path());
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

void store_unstored_recordings(const RecordingServices& services, const std::vector<fs::path>& notes) {
    std::error_code ec;
    for (const auto& note : notes) {
        auto waiting = unstored_from_note(note);
        if (!waiting) {
            log::write(fmt::format("[recorder] unreadable note of an unstored recording kept {}",
                                   log::kv("path", note.string())));
            continue;
        }
        if (!fs::exists(waiting->recording.file, ec)) {
            if (waiting->destination) {
                if (list_moved_recording(services, *waiting)) fs::remove(note, ec);
                continue;
            }
            // Its recording never got a file (the run ended as it started).
            log::write(fmt::format("[recorder] note of a recording without its file removed {}",
                                   log::kv("path", note.string())));
            fs::remove(note, ec);
            continue;
        }
        // Held while it is stored: a recording of this run is never taken for one left.
        const auto claim = claim_recording_file(waiting->recording.file);
        if (!claim) continue;
        const std::string bucket = waiting->media_bucket.value_or("Camera");
        auto stored = store_recording(services, *waiting, bucket, false);
        if (!stored) {
            if (fs::exists(waiting->recording.file, ec)) {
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

std::vector<fs::path> unstored_folder_files(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code kind;
        if (entry.is_regular_file(kind)) files.push_back(entry.path());
    }
    return files;
}

void remove_files_no_note_names(const fs::path& folder, const std::vector<fs::path>& found) {
    std::error_code ec;
    std::set<fs::path> named;
    std::vector<std::string> unread_stems;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json" || name.starts_with(".")) continue;
        named.insert(entry.path());
        if (const auto note = unstored_from_note(entry.path())) {
            named.insert(note->recording.file);
            if (note->recording.poster) named.insert(*note->recording.poster);
        } else {
            unread_stems.push_back(entry.path().stem().string());
        }
    }
    if (ec) return;  // a folder that cannot be read whole: nothing is known to be unnamed
    for (const auto& file : found) {
        if (named.contains(file)) continue;
        const std::string name = file.filename().string();
        if (std::any_of(unread_stems.begin(), unread_stems.end(), [&](const std::string& stem) {
                return name.starts_with(stem);
            })) {
            continue;
        }
        std::error_code removed;
        if (fs::remove(file, removed)) {
            log::write(fmt::format("[recorder] file no note names removed {}", log::kv("path", file.string())));
        }
    }
}

}  // namespace tarnivell::recorder
