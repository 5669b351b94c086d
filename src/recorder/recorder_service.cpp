/*
 * Keeps an entry for each recording in sessions_ and a status in statuses_ that outlives the
 * entry, except after a failed opening. A start claims the file and writes its note before any
 * data flows, registers the entry, waits for the camera and then confirms the start or takes it
 * all back. The entry's kind goes from a live RTSP or page recording to StoppedRecording, and the
 * methods choose what to do by that kind. At exit, shutdown stops or drops the live entries;
 * keep_unstored comes after it and leaves files and notes to the next start.
 */
#include "recorder/recorder_service.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "camera/camera_service.hpp"
#include "platform/app_folders.hpp"
#include "recorder/ffmpeg_child.hpp"
#include "recorder/unstored.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

// The registry of recordings: their start, the answers about them, and the
// exit. The RTSP child, the page's hand-over, the final copy and the notes
// have files of their own.
namespace tarnivell::recorder {

namespace fs = std::filesystem;

using detail::file_size_or_zero;
using detail::finished_stderr;

namespace {
constexpr std::string_view kWriteFailed = codes::RECORDING_WRITE_FAILED;
// How long the recording's ffmpeg waits for a camera's answer (its RTSP time-out flag).
const auto kSilentCameraEnds =
    std::chrono::microseconds(util::parse_u32(rtsp_error::kLongRunTimeoutMicros).value_or(0));
}  // namespace

// Fills in only what the caller left unset, so tests or other callers can bring their own clock,
// prober or folder. From here on recordings_dir holds a value, and the other methods dereference
// it without asking.
RecorderService::RecorderService(Options options) : options_(std::move(options)) {
    if (!options_.find_ffmpeg) options_.find_ffmpeg = &rtsp_error::find_ffmpeg_binary_strict;
    if (!options_.clock) options_.clock = &util::now_millis;
    if (!options_.probe_duration) options_.probe_duration = &media_duration_seconds;
    if (!options_.recordings_dir) {
        options_.recordings_dir =
            unstored_recordings_folder(platform::app_folders_from_environment().application_support);
    }
}

// Calling shutdown again is harmless: entries already stopped stay as they are, and after
// keep_unstored there are none left. The list it returns is dropped here; the notes on disk are
// what remains for the next start.
RecorderService::~RecorderService() {
    // A destructor must not throw; what shutdown could not finish ends with the process.
    try {
        (void)shutdown();
    } catch (const std::exception& e) {
        log::write(fmt::format("[recorder] shutdown failed {}", log::kv("error", e.what())));
    }
}

// Makes the folder on demand and checks it at each call. The result of create_directories is not
// looked at, because the lstat below decides: it reports a missing folder, and since it does not
// follow links, a link in the folder's place is refused as ENOTDIR.
Result<fs::path> RecorderService::recordings_dir() {
    const fs::path& dir = *options_.recordings_dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
        return fail(codes::RECORDING_START_FAILED,
                    "Unable to prepare the temporary recording folder. " + platform::os_error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(codes::RECORDING_START_FAILED,
                    "Unable to prepare the temporary recording folder. " + platform::os_error_text(ENOTDIR));
    }
    // Recordings in progress are the user's alone.
    if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
    return dir;
}

// Describes the entry as it is now, whatever its kind, and returns an empty string on success or
// else the system's error text. A live recording is noted as if it had just been stopped, so that
// the next start can treat both alike.
std::string RecorderService::write_note_of(const std::string& recording_id, const ActiveRecordingSession& active) {
    UnstoredRecording note{recording_id, active.session_id, active.media_bucket, {}, std::nullopt};
    if (const auto* rtsp = std::get_if<RtspRecording>(&active.kind)) {
        note.recording.file = rtsp->output_path;
        note.recording.mime_type = rtsp->mime_type;
        note.recording.needs_final_copy = true;
    } else if (const auto* page = std::get_if<BrowserRecording>(&active.kind)) {
        note.recording.file = page->data_path;
        note.recording.mime_type = page->mime_type;
        note.recording.made_by_page = true;
    } else {
        note.recording = std::get<StoppedRecording>(active.kind);
    }
    // The start time is taken from the entry for all three kinds, so it stays the same however
    // often the note is rewritten.
    note.recording.started_at_ms = active.started_at_ms;
    // A recording stored by the next start after a kill is cut as its stop would cut it.
    note.recording.cut_to_sec = shorter_cut(note.recording.cut_to_sec, active.max_duration_sec);
    const int err = write_note(*options_.recordings_dir, note);
    return err == 0 ? std::string() : platform::os_error_text(err);
}

std::string RecorderService::new_recording_id() const {
    // A millisecond already used by a recording of this run moves on to the
    // next free one: a second start never replaces a live entry.
    std::uint64_t millis = options_.clock();
    // If the clock says 1000 and recording-1000 is taken, the id becomes recording-1001. statuses_
    // is asked as well as sessions_, because it still knows recordings whose entry is gone.
    for (;; ++millis) {
        std::string id = fmt::format("recording-{}", millis);
        std::error_code ec;
        // Nor the id of one an earlier run left unstored.
        if (!statuses_.contains(id) && !sessions_.contains(id) &&
            !fs::exists(note_path_for(*options_.recordings_dir, id), ec))
            return id;
    }
}

// Does the whole start in one blocking call. begin_recording and finish_start work on the
// registry; the wait between them uses only the shared tail and a deadline, so a caller may also
// run the three steps itself and wait elsewhere.
Result<contracts::RecordingHandle> RecorderService::start_recording(const std::string& session_id,
                                                                    const camera::ResolvedSession& session,
                                                                    std::optional<std::string> media_bucket,
                                                                    std::optional<double> max_duration_sec) {
    auto begun = begin_recording(session_id, session, std::move(media_bucket), max_duration_sec);
    if (!begun) return std::unexpected(begun.error());
    return finish_start(begun->handle, begun->wait_opening());
}

// Prepares everything that can fail before the entry is registered: ffmpeg, folder, file, note,
// child and drain. An error on the way therefore leaves the registry untouched, and give_up takes
// back the file and note once they exist.
Result<RecorderService::BegunRecording> RecorderService::begin_recording(const std::string& session_id,
                                                                         const camera::ResolvedSession& session,
                                                                         std::optional<std::string> media_bucket,
                                                                         std::optional<double> max_duration_sec) {
    if (util::is_blank(session_id))
        return fail(codes::RECORDING_START_FAILED, "sessionId is required to start recording.");
    // A bound that is no length is no bound; a recording is at least a second long.
    if (max_duration_sec && !(std::isfinite(*max_duration_sec) && *max_duration_sec > 0)) max_duration_sec.reset();
    // 0.4 becomes 1.0 and 90 stays 90, while 0, a negative number, infinity or NaN were turned
    // into no limit just above.
    if (max_duration_sec) max_duration_sec = std::max(1.0, *max_duration_sec);
    const std::uint64_t started_at_ms = options_.clock();
    const std::string recording_id = new_recording_id();

    // ffmpeg is looked for before the folder and file are made, so a computer without it is left
    // with nothing to clean up.
    const auto* rtsp = session.rtsp();
    std::optional<std::string> ffmpeg;
    if (rtsp != nullptr) {
        ffmpeg = options_.find_ffmpeg();
        if (!ffmpeg) {
            return fail(codes::RECORDING_START_FAILED,
                        "RTSP recording requires ffmpeg, but no local ffmpeg binary was found on this computer.");
        }
    }
    auto dir = recordings_dir();
    if (!dir) return std::unexpected(dir.error());

    // The file exists, claimed, and its note is written before anything is
    // recorded into it: whatever ends this run, the next start knows it.
    const fs::path file = *dir / (recording_id + (rtsp != nullptr ? ".mp4" : ".part"));
    std::error_code ec;
    // The new id was checked against notes and the registry, not against the files themselves, so
    // a leftover of the same name may still lie here.
    fs::remove(file, ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(codes::RECORDING_START_FAILED,
                    "Unable to prepare the temporary recording folder. " + platform::os_error_text(errno));
    }
    // The lock lasts as long as this descriptor is open, which is why it moves into the entry
    // below. An flock belongs to the open file description, so the page hand-over can open and
    // close the same file without giving it up. A failed lock does not stop the start.
    platform::Fd claim(fd);
    (void)::flock(claim.get(), LOCK_EX | LOCK_NB);
    UnstoredRecording note{recording_id, session_id, media_bucket, {}, std::nullopt};
    note.recording.file = file;
    note.recording.mime_type = rtsp != nullptr ? "video/mp4" : "";
    note.recording.made_by_page = rtsp == nullptr;
    note.recording.needs_final_copy = rtsp != nullptr;
    note.recording.started_at_ms = started_at_ms;
    note.recording.cut_to_sec = max_duration_sec;
    // Valid only until the entry is registered: it removes the file and the note but knows nothing
    // of sessions_ or statuses_. A running child must be ended before it is called.
    auto give_up = [&](AppError error) -> Result<BegunRecording> {
        fs::remove(file, ec);
        fs::remove(note_path_for(*dir, recording_id), ec);
        return std::unexpected(std::move(error));
    };
    if (const int err = write_note(*dir, note); err != 0) {
        return give_up(
            AppError::make(codes::RECORDING_START_FAILED,
                           "Unable to prepare the temporary recording folder. " + platform::os_error_text(err)));
    }

    // The page's case is the default: its data comes later through append_browser_data, so there
    // is no opening to wait for.
    RecordingKind kind = BrowserRecording{.data_path = file, .data_bytes = 0, .mime_type = {}};
    std::function<Opening()> wait_opening = [] { return Opening::opened; };
    if (rtsp != nullptr) {
        const std::string input_url = rtsp_error::apply_rtsp_auth_trimmed(rtsp->url, rtsp->auth);
        log::write(fmt::format("[recorder] starting RTSP recording {} {}",
                               log::kv("recording_id", recording_id),
                               log::kv("output", file.string())));

        // Standard input is piped because shutdown sends ffmpeg its quit key that way. The error
        // output is piped because the drain reads the opening and the reasons of a failure from
        // it.
        platform::SpawnOptions spawn_options;
        spawn_options.stdin_mode = platform::Stdio::piped;
        spawn_options.stdout_mode = platform::Stdio::null;
        spawn_options.stderr_mode = platform::Stdio::piped;
        // Without such a flag the recording still starts; an unresponsive camera is then ended by
        // the deadline of the opening wait in finish_start.
        const auto timeout_flag = rtsp_error::long_run_timeout_flag(*ffmpeg);
        if (!timeout_flag) {
            log::write(fmt::format("[recorder] ffmpeg supports none of the RTSP timeout flags {}",
                                   log::kv("recording_id", recording_id)));
        }
        auto child = platform::spawn(recording_ffmpeg_args(*ffmpeg, input_url, file, timeout_flag), spawn_options);
        if (!child) {
            rtsp_error::forget_tool(*ffmpeg);
            return give_up(AppError::make(codes::RECORDING_START_FAILED,
                                          "Unable to start the RTSP recording worker. " + child.error().message));
        }
        // The steady clock is used for started_at, since the opening deadline and the elapsed
        // times must not jump when the computer's clock is set.
        RtspRecording rec{.stderr_drain = {},
                          .child = std::move(*child),
                          .output_path = file,
                          .mime_type = "video/mp4",
                          .started_at = std::chrono::steady_clock::now(),
                          .stderr_tail = std::make_shared<StderrTail>(),
                          .input_url = input_url};
        // Starting the drain's thread can throw when the system has no thread to give. The child
        // already runs by then, so it is killed and reaped before its file is removed.
        try {
            rec.stderr_drain = detail::start_drain(rec.child.take_stderr(), rec.stderr_tail);
        } catch (const std::system_error& e) {
            rec.child.kill();
            rec.child.wait();
            return give_up(AppError::make(codes::RECORDING_START_FAILED,
                                          std::string("Unable to start the RTSP recording worker. ") + e.what()));
        }
        // Holds its own share of the tail and a copy of the deadline, not a reference to `rec`,
        // which is moved away on the next line. It stays usable even if the entry is gone before
        // the wait ends.
        wait_opening = [tail = rec.stderr_tail, deadline = rec.started_at + options_.open_wait] {
            return tail->wait_opening(deadline);
        };
        kind = std::move(rec);
    }
    ActiveRecordingSession active{
        session_id, std::move(media_bucket), std::move(kind), started_at_ms, max_duration_sec, {}};
    active.claim = std::move(claim);
    statuses_.insert_or_assign(recording_id, contracts::RecordingStatus::recording);
    sessions_.insert_or_assign(recording_id, std::move(active));
    return BegunRecording{contracts::RecordingHandle{recording_id, session_id}, std::move(wait_opening)};
}

// Settles a begun start by what the wait saw. An opened camera confirms the handle; otherwise the
// child is ended and the file, note, entry and status are removed, as if the recording had never
// begun.
Result<contracts::RecordingHandle> RecorderService::finish_start(const contracts::RecordingHandle& handle,
                                                                 Opening seen) {
    const std::string& id = handle.recording_id;
    auto it = sessions_.find(id);
    // The registry may have changed during the wait, so the entry is looked up afresh.
    if (it == sessions_.end()) {
        return fail(codes::RECORDING_START_FAILED, "The requested recording session does not exist.");
    }
    auto* rec = std::get_if<RtspRecording>(&it->second.kind);
    // A page's recording has nothing to open; one stopped meanwhile (the exit) is the stop's.
    if (rec == nullptr) return handle;
    const auto waited = std::chrono::steady_clock::now() - rec->started_at;
    if (seen == Opening::opened) {
        log::write(fmt::format("[recorder] RTSP recording opened its camera {} ms={}",
                               log::kv("recording_id", id),
                               std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
        return handle;
    }
    const AppError timed_out = AppError::make(codes::RTSP_TIMEOUT, "The RTSP stream did not deliver a frame in time.");
    AppError error = timed_out;
    // Only a child still waiting has to be killed; one that ended by itself just needs to be
    // reaped. Both happen before finished_stderr, which joins the drain: the drain reads until the
    // pipe closes, and a living child would keep it open.
    if (seen == Opening::waiting) rec->child.kill();
    rec->child.wait();
    const std::string said = finished_stderr(*rec);
    if (seen == Opening::ended) {
        error = rtsp_error::classify_rtsp_stderr(
            said, codes::RECORDING_START_FAILED, "Unable to open the camera's stream for recording.", rec->input_url);
        // ffmpeg gives up on a camera that answers nothing once its own time-out
        // has passed, in words that name no cause.
        if (error.code == codes::RECORDING_START_FAILED && waited >= kSilentCameraEnds) error = timed_out;
    }
    // ffmpeg's words may repeat the camera's address with its login, so they are masked against
    // input_url before they reach the log.
    log::write(fmt::format("[recorder] the camera's stream could not be opened {} {}",
                           log::kv("recording_id", id),
                           log::kv("stderr", rtsp_error::mask_rtsp_secrets(util::trim(said), rec->input_url))));
    std::error_code ec;
    fs::remove(rec->output_path, ec);
    fs::remove(note_path_for(*options_.recordings_dir, id), ec);
    // `it` and `rec` end here. `id` refers to the caller's handle and not to the map's key, so it
    // can still be used for the status.
    sessions_.erase(it);
    statuses_.erase(id);
    return std::unexpected(std::move(error));
}

// An unknown recording and one still running both give nullopt; a caller that must tell them apart
// has to ask for the status too.
std::optional<StoppedRecording> RecorderService::stopped_recording(const std::string& recording_id) const {
    auto it = sessions_.find(recording_id);
    if (it == sessions_.end()) return std::nullopt;
    if (const auto* done = std::get_if<StoppedRecording>(&it->second.kind)) return *done;
    return std::nullopt;
}

// Ends the entry once the library has answered. The poster goes in both cases, but the note goes
// only if the recording was listed: otherwise it stays for the next start to find. The recording's
// own file is not touched here.
void RecorderService::recording_stored(const std::string& recording_id, bool listed) {
    auto node = sessions_.extract(recording_id);
    std::error_code ec;
    if (!node.empty()) {
        if (auto* done = std::get_if<StoppedRecording>(&node.mapped().kind); done && done->poster) {
            fs::remove(*done->poster, ec);
        }
    }
    if (listed) fs::remove(note_path_for(*options_.recordings_dir, recording_id), ec);
    statuses_.insert_or_assign(recording_id,
                               listed ? contracts::RecordingStatus::idle : contracts::RecordingStatus::failed);
}

// Changes the status alone. The entry stays, so stopped_recording still answers and storing can be
// tried again.
void RecorderService::recording_not_stored(const std::string& recording_id) {
    statuses_.insert_or_assign(recording_id, contracts::RecordingStatus::failed);
}

// Clears the copy flag and the cut in the entry, so a repeated attempt to store it does not ask
// for the same work twice, and writes the note anew. An unknown or still running recording is left
// as it is.
void RecorderService::final_copy_made(const std::string& recording_id) {
    auto it = sessions_.find(recording_id);
    if (it == sessions_.end()) return;
    if (auto* done = std::get_if<StoppedRecording>(&it->second.kind)) {
        done->needs_final_copy = false;
        done->cut_to_sec.reset();
        (void)write_note_of(recording_id, it->second);
    }
}

// Has the files of a stopped recording removed along with its entry. The status stays behind as
// failed, so a later question about the id still gets an answer.
void RecorderService::discard_recording(const std::string& recording_id) {
    auto node = sessions_.extract(recording_id);
    if (!node.empty()) {
        if (auto* done = std::get_if<StoppedRecording>(&node.mapped().kind)) {
            remove_recording_files(
                *options_.recordings_dir,
                {recording_id, node.mapped().session_id, node.mapped().media_bucket, *done, std::nullopt});
        }
    }
    statuses_.insert_or_assign(recording_id, contracts::RecordingStatus::failed);
}

Result<contracts::RecordingStatus> RecorderService::get_recording_status(const std::string& recording_id) {
    // A child that died on its own is noticed only when somebody asks. This must come before the
    // look into statuses_, because note_early_end may change what is found there.
    if (auto active = sessions_.find(recording_id); active != sessions_.end()) {
        if (auto* rec = std::get_if<RtspRecording>(&active->second.kind)) {
            if (auto ended = rec->child.try_wait()) note_early_end(recording_id, *rec, *ended);
        }
    }
    auto it = statuses_.find(recording_id);
    if (it == statuses_.end())
        return fail(kWriteFailed, "The recording status is unavailable for the requested session.");
    return it->second;
}

// Answers only while the entry exists: after recording_stored or discard_recording the same id
// gives an error, though its status is still known.
Result<std::string> RecorderService::recording_session_id(const std::string& recording_id) const {
    auto it = sessions_.find(recording_id);
    if (it == sessions_.end()) return fail(kWriteFailed, "The requested recording session does not exist.");
    return it->second.session_id;
}

// nullopt means either that the recording has no bucket or that there is no such entry.
std::optional<std::string> RecorderService::recording_media_bucket(const std::string& recording_id) const {
    auto it = sessions_.find(recording_id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.media_bucket;
}

// True only while it is live: a stopped RTSP recording is held as StoppedRecording and gives
// false.
bool RecorderService::is_rtsp_recording(const std::string& recording_id) const {
    auto it = sessions_.find(recording_id);
    return it != sessions_.end() && std::holds_alternative<RtspRecording>(it->second.kind);
}

// Ends whatever still runs and returns the recordings that were stopped but not yet stored,
// including those stopped before the exit. A second call finds nothing live and gives the same
// list.
std::vector<UnstoredRecording> RecorderService::shutdown() {
    std::vector<std::string> ids;
    // All children are asked to quit before any is waited for, so they finish their files side by
    // side. With a stop_wait of 5 seconds, three of them share those 5 seconds instead of taking
    // up to 15. The ids are collected because the loop below erases entries.
    for (auto& [id, active] : sessions_) {
        if (auto* rec = std::get_if<RtspRecording>(&active.kind)) {
            log::write(fmt::format("[recorder] stopping RTSP recording at exit {}",
                                   log::kv("output", rec->output_path.string())));
            (void)rec->child.write_stdin("q\n");
            rec->child.close_stdin();
            ids.push_back(id);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.stop_wait;
    std::error_code ec;
    for (const std::string& id : ids) {
        auto& active = sessions_.at(id);
        auto& rec = std::get<RtspRecording>(active.kind);
        // What is left of the shared deadline: if the first child took 4.2 of 5 seconds, the
        // second gets 0.8. Past the deadline this would be negative, so it is raised to 0 and the
        // child is killed if it has not ended.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto status = rec.child.wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (!status) {
            rec.child.kill();
            rec.child.wait();
        }
        // Joins the drain while `rec` is still there; the branches below replace or erase it.
        finished_stderr(rec);
        if (file_size_or_zero(rec.output_path) > 0) {
            // Finished or cut short: a fragmented file holds what was written.
            StoppedRecording stopped{.file = rec.output_path,
                                     .mime_type = rec.mime_type,
                                     .duration_sec = cut_seconds(recorded_seconds(rec), active.max_duration_sec),
                                     .made_by_page = false,
                                     .width = std::nullopt,
                                     .height = std::nullopt,
                                     .poster = std::nullopt,
                                     .started_at_ms = active.started_at_ms,
                                     .needs_final_copy = true,
                                     .cut_to_sec = active.max_duration_sec};
            // Destroys the RtspRecording behind `rec`, so `stopped` had to take its values first.
            active.kind = std::move(stopped);
        } else {
            // A child that wrote nothing leaves no recording to store, so its file, note and entry
            // go together.
            fs::remove(rec.output_path, ec);
            fs::remove(note_path_for(*options_.recordings_dir, id), ec);
            sessions_.erase(id);
        }
    }
    // A page recording the page never stopped ends with what it handed over.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        auto& [id, active] = *it;
        auto* rec = std::get_if<BrowserRecording>(&active.kind);
        if (rec == nullptr) {
            ++it;
            continue;
        }
        if (rec->data_bytes == 0) {
            fs::remove(rec->data_path, ec);
            fs::remove(note_path_for(*options_.recordings_dir, id), ec);
            // `id` refers to the key inside this entry, so the note had to be removed before the
            // erase. The iterator returned is the next entry, hence no ++it.
            it = sessions_.erase(it);
            continue;
        }
        // A probed length of 12.6 seconds counts as 13 and one of 0.2 as 1. If the file cannot be
        // probed, the time since the start is used, which runs up to now and not to the page's
        // last piece.
        std::uint64_t seconds = 1;
        if (auto probed = options_.probe_duration(rec->data_path)) {
            seconds = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(*probed)));
        } else {
            const auto elapsed = std::chrono::steady_clock::now() - rec->started_at;
            seconds = std::max<std::uint64_t>(
                1, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
        }
        StoppedRecording stopped{.file = rec->data_path,
                                 .mime_type = rec->mime_type,
                                 .duration_sec = cut_seconds(seconds, active.max_duration_sec),
                                 .made_by_page = true,
                                 .width = std::nullopt,
                                 .height = std::nullopt,
                                 .poster = std::nullopt,
                                 .started_at_ms = active.started_at_ms,
                                 .needs_final_copy = false,
                                 .cut_to_sec = active.max_duration_sec};
        active.kind = std::move(stopped);
        ++it;
    }
    std::vector<UnstoredRecording> unstored;
    for (const auto& [id, active] : sessions_) {
        if (const auto* done = std::get_if<StoppedRecording>(&active.kind))
            unstored.push_back({id, active.session_id, active.media_bucket, *done, std::nullopt});
    }
    return unstored;
}

// Call it after shutdown: it writes notes for stopped recordings only, yet clears all entries at
// the end. That releases the claims on the files; statuses_ is kept.
void RecorderService::keep_unstored() {
    for (auto& [id, active] : sessions_) {
        const auto* done = std::get_if<StoppedRecording>(&active.kind);
        std::error_code ec;
        // A file that is gone, for instance already moved by the storing, needs no note.
        if (done == nullptr || !fs::exists(done->file, ec)) continue;
        if (const std::string err = write_note_of(id, active); !err.empty()) {
            // The file stays, with the note written when it started.
            log::write(
                fmt::format("[recorder] unable to write the note of a recording kept for the next start {} {} {}",
                            log::kv("recording_id", id),
                            log::kv("path", done->file.string()),
                            log::kv("error", err)));
            continue;
        }
        log::write(fmt::format("[recorder] recording not stored, kept for the next start {} {}",
                               log::kv("recording_id", id),
                               log::kv("path", done->file.string())));
    }
    // Their files are no longer ours to hold: the next start takes them.
    sessions_.clear();
}

}  // namespace tarnivell::recorder
