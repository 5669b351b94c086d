#include "recorder/unstored.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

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

fs::path unstored_recordings_folder(const fs::path& application_support) {
    return application_support / "unstored-recordings";
}

fs::path note_path_for(const fs::path& folder, const std::string& recording_id) {
    return folder / fmt::format("{}.json", recording_id);
}

std::string unstored_note_json(const UnstoredRecording& unstored) {
    const StoppedRecording& r = unstored.recording;
    auto or_null = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
    nlohmann::json note = {
        {"recordingId", unstored.recording_id},
        {"sessionId", unstored.session_id},
        {"mediaBucket", or_null(unstored.media_bucket)},
        {"file", util::utf8_lossy(r.file.filename().string())},
        {"mimeType", r.mime_type},
        {"durationSec", r.duration_sec},
        {"madeByPage", r.made_by_page},
        {"width", or_null(r.width)},
        {"height", or_null(r.height)},
        {"poster",
         r.poster ? nlohmann::json(util::utf8_lossy(r.poster->filename().string())) : nlohmann::json(nullptr)},
        {"startedAt", r.started_at_ms},
        {"needsFinalCopy", r.needs_final_copy},
        {"cutToSec", or_null(r.cut_to_sec)},
    };
    if (const auto& to = unstored.destination) {
        note["destination"] = {{"folder", util::utf8_lossy(to->folder)},
                               {"stem", util::utf8_lossy(to->stem)},
                               {"extension", util::utf8_lossy(to->extension)}};
    }
    return note.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int write_note(const fs::path& folder, const UnstoredRecording& unstored) {
    // Replaced whole: a crash leaves the old note or the new one, never a torn one.
    const fs::path target = note_path_for(folder, unstored.recording_id);
    const fs::path temporary = folder / fmt::format(".{}.json.tmp", unstored.recording_id);
    const std::string text = unstored_note_json(unstored);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = 0;
    std::size_t done = 0;
    while (err == 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            err = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temporary.c_str());
    return err;
}

std::optional<UnstoredRecording> unstored_from_note(const fs::path& note) {
    std::ifstream in(note, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = std::move(read).str();
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& v = *parsed;
    // Only a plain name inside the folder: a note never leads elsewhere.
    auto name_in_folder = [&](const char* key) -> std::optional<fs::path> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        const fs::path name(it->get<std::string>());
        if (name.empty() || name != name.filename() || name == "." || name == "..") return std::nullopt;
        return note.parent_path() / name;
    };
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto u32_of = [&](const char* key) -> std::optional<std::uint32_t> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    };
    auto flag_of = [&](const char* key) {
        auto it = v.find(key);
        return it != v.end() && it->is_boolean() && it->get<bool>();
    };
    auto file = name_in_folder("file");
    auto id = text_of("recordingId");
    if (!file || !id || note.filename() != note_path_for({}, *id).filename()) return std::nullopt;
    UnstoredRecording out;
    out.recording_id = *id;
    out.session_id = text_of("sessionId").value_or("");
    out.media_bucket = text_of("mediaBucket");
    out.recording.file = *file;
    out.recording.made_by_page = flag_of("madeByPage");
    out.recording.mime_type = text_of("mimeType").value_or(out.recording.made_by_page ? "" : "video/mp4");
    auto duration = v.find("durationSec");
    out.recording.duration_sec = duration != v.end() && duration->is_number_unsigned()
                                     ? std::max<std::uint64_t>(1, duration->get<std::uint64_t>())
                                     : 1;
    out.recording.width = u32_of("width");
    out.recording.height = u32_of("height");
    out.recording.poster = name_in_folder("poster");
    if (auto started = v.find("startedAt"); started != v.end() && started->is_number_unsigned()) {
        out.recording.started_at_ms = started->get<std::uint64_t>();
    }
    // A note of an older run has no such flag: its RTSP file was finished.
    out.recording.needs_final_copy = flag_of("needsFinalCopy");
    if (auto cut = v.find("cutToSec"); cut != v.end() && cut->is_number() && cut->get<double>() > 0) {
        out.recording.cut_to_sec = cut->get<double>();
    }
    if (auto to = v.find("destination"); to != v.end() && to->is_object()) {
        auto part = [&](const char* key) -> std::optional<std::string> {
            auto it = to->find(key);
            if (it == to->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
            return it->get<std::string>();
        };
        const auto folder = part("folder");
        const auto stem = part("stem");
        const auto extension = part("extension");
        // A stem or extension is a plain name part: the candidates stay in that folder.
        auto plain = [](const std::string& s) { return s.find('/') == std::string::npos && s != "." && s != ".."; };
        if (folder && stem && extension && fs::path(*folder).is_absolute() && plain(*stem) && plain(*extension))
            out.destination = UnstoredRecording::Destination{*folder, *stem, *extension};
    }
    return out;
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
    if (!stopped.made_by_page && stopped.needs_final_copy) {
        if (tools && tools->holds_video(stopped.file.string()) == false) return discard();
        if (const auto strict = rtsp_error::find_ffmpeg_binary_strict()) {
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
    if (!stored) return std::unexpected(stored.error());
    if (!listed) {
        return fail(codes::RECORDING_WRITE_FAILED, storage::not_listed_text("recording") + listed.error().message);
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

void store_unstored_recordings(RecordingServices services, const std::vector<fs::path>& notes) {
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

}  // namespace tarnivell::recorder
