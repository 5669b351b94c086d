#include "recorder/recorder_service.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "camera/camera_service.hpp"
#include "json/json.hpp"
#include "platform/app_folders.hpp"
#include "platform/media_tools.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/log.hpp"
#include "util/os.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::recorder {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kWriteFailed = codes::RECORDING_WRITE_FAILED;

std::string status_text(const platform::ExitStatus& s) {
    if (s.code) return fmt::format("exit status: {}", *s.code);
    if (s.signal) return fmt::format("signal: {}", *s.signal);
    return "unknown";
}

std::uint64_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

std::jthread start_drain(platform::Fd fd, std::shared_ptr<StderrTail> tail) {
    return std::jthread([fd = std::move(fd), tail = std::move(tail)] {
        std::array<char, 8192> buf{};
        for (;;) {
            ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            tail->append(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
    });
}

// The system's error that ffmpeg's words name, for the failures of writing a
// file (a full disk): those are answered as every other write failure is, not
// with ffmpeg's lines, which hold the file's full path.
std::optional<int> write_error_named_in(std::string_view said) {
    for (const int err : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, EIO, ENOENT}) {
        if (said.find(util::errno_text(err)) != std::string_view::npos) return err;
    }
    return std::nullopt;
}

// The error output of an ended recording: the drain has reached the end of
// the pipe once it is joined.
std::string finished_stderr(RtspRecording& rec) {
    if (rec.stderr_drain.joinable()) rec.stderr_drain.join();
    return rec.stderr_tail ? rec.stderr_tail->text() : std::string();
}

}  // namespace

void StderrTail::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    data_.append(bytes);
    if (data_.size() > 2 * kLimit) data_.erase(0, data_.size() - kLimit);
}

std::string StderrTail::text() const {
    std::string kept;
    {
        std::lock_guard lock(mutex_);
        kept = data_.size() > kLimit ? data_.substr(data_.size() - kLimit) : data_;
        if (data_.size() > kLimit) {
            size_t i = 0;
            while (i < kept.size() && (static_cast<unsigned char>(kept[i]) & 0xC0) == 0x80) ++i;
            kept.erase(0, i);
        }
    }
    if (!util::is_valid_utf8(kept)) return {};
    return kept;
}

std::vector<std::string> recording_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url,
                                               const fs::path& output, const std::optional<std::string>& timeout_flag) {
    std::vector<std::string> args{ffmpeg, "-hide_banner", "-loglevel", "error"};
    if (timeout_flag) {
        args.push_back(*timeout_flag);
        args.emplace_back(rtsp_error::kLongRunTimeoutMicros);
    }
    for (const char* a : {"-rtsp_transport", "tcp", "-i"}) args.emplace_back(a);
    args.push_back(input_url);
    // Fragmented, each fragment about a second long and written as it is cut:
    // a file cut short by a crash is readable up to its last second. The index
    // (moov) waits for the first fragment, so it is built from what the camera
    // sent; the stop makes the final copy with the index at the front.
    for (const char* a : {"-map",
                          "0:v:0",
                          "-c:v",
                          "copy",
                          "-an",
                          "-f",
                          "mp4",
                          "-movflags",
                          "+frag_keyframe+empty_moov+delay_moov+default_base_moof",
                          "-frag_duration",
                          "1000000",
                          "-flush_packets",
                          "1",
                          "-y"})
        args.emplace_back(a);
    args.push_back(util::utf8_lossy(output.string()));
    return args;
}

std::optional<double> media_duration_seconds(const fs::path& path) {
    platform::LinuxMediaTools tools;
    const auto report = tools.metadata(path.string());
    auto it = report.find("kMDItemDurationSeconds");
    if (it == report.end()) return std::nullopt;
    const auto seconds = util::parse_double(it->second);
    if (!seconds || !(*seconds >= 0)) return std::nullopt;
    return seconds;
}

RecorderService::RecorderService(Options options) : options_(std::move(options)) {
    if (!options_.find_ffmpeg) options_.find_ffmpeg = &rtsp_error::find_ffmpeg_binary_strict;
    if (!options_.clock) options_.clock = &util::now_millis;
    if (!options_.probe_duration) options_.probe_duration = &media_duration_seconds;
    if (!options_.recordings_dir) {
        options_.recordings_dir =
            unstored_recordings_folder(platform::app_folders_from_environment().application_support);
    }
}

std::uint64_t RecorderService::recorded_seconds(const RtspRecording& rec) const {
    if (auto seconds = options_.probe_duration(rec.output_path)) {
        const auto whole = static_cast<std::uint64_t>(std::llround(*seconds));
        return whole == 0 ? 1 : whole;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - rec.started_at);
    const auto seconds = static_cast<std::uint64_t>(elapsed.count());
    return seconds == 0 ? 1 : seconds;
}

void RecorderService::note_early_end(const std::string& recording_id, RtspRecording& rec,
                                     const platform::ExitStatus& status) {
    auto current = statuses.find(recording_id);
    if (current == statuses.end() || current->second != contracts::RecordingStatus::recording) return;
    current->second = contracts::RecordingStatus::failed;
    log::write(
        fmt::format("[recorder] RTSP recording worker ended before its stop {} {} {}",
                    log::kv("recording_id", recording_id),
                    log::kv("status", status_text(status)),
                    log::kv("stderr", rtsp_error::mask_rtsp_secrets(util::trim(finished_stderr(rec)), rec.input_url))));
}

RecorderService::~RecorderService() {
    // A destructor must not throw; what shutdown could not finish ends with the process.
    try {
        (void)shutdown();
    } catch (const std::exception& e) {
        log::write(fmt::format("[recorder] shutdown failed {}", log::kv("error", e.what())));
    }
}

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
    note.recording.started_at_ms = active.started_at_ms;
    const int err = write_note(*options_.recordings_dir, note);
    return err == 0 ? std::string() : platform::os_error_text(err);
}

std::string RecorderService::new_recording_id() const {
    // A millisecond already used by a recording of this run moves on to the
    // next free one: a second start never replaces a live entry.
    std::uint64_t millis = options_.clock();
    for (;; ++millis) {
        std::string id = fmt::format("recording-{}", millis);
        std::error_code ec;
        // Nor the id of one an earlier run left unstored.
        if (!statuses.contains(id) && !sessions.contains(id) &&
            !fs::exists(note_path_for(*options_.recordings_dir, id), ec))
            return id;
    }
}

Result<contracts::RecordingHandle> RecorderService::start_recording(const std::string& session_id,
                                                                    const camera::ResolvedSession& session,
                                                                    std::optional<std::string> media_bucket) {
    if (util::is_blank(session_id))
        return fail(codes::RECORDING_START_FAILED, "sessionId is required to start recording.");
    const std::uint64_t started_at_ms = options_.clock();
    const std::string recording_id = new_recording_id();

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
    fs::remove(file, ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(codes::RECORDING_START_FAILED,
                    "Unable to prepare the temporary recording folder. " + platform::os_error_text(errno));
    }
    platform::Fd claim(fd);
    (void)::flock(claim.get(), LOCK_EX | LOCK_NB);
    UnstoredRecording note{recording_id, session_id, media_bucket, {}, std::nullopt};
    note.recording.file = file;
    note.recording.mime_type = rtsp != nullptr ? "video/mp4" : "";
    note.recording.made_by_page = rtsp == nullptr;
    note.recording.needs_final_copy = rtsp != nullptr;
    note.recording.started_at_ms = started_at_ms;
    auto give_up = [&](AppError error) -> Result<contracts::RecordingHandle> {
        fs::remove(file, ec);
        fs::remove(note_path_for(*dir, recording_id), ec);
        return std::unexpected(std::move(error));
    };
    if (const int err = write_note(*dir, note); err != 0) {
        return give_up(
            AppError::make(codes::RECORDING_START_FAILED,
                           "Unable to prepare the temporary recording folder. " + platform::os_error_text(err)));
    }

    RecordingKind kind = BrowserRecording{.data_path = file, .data_bytes = 0, .mime_type = {}};
    if (rtsp != nullptr) {
        const std::string input_url = rtsp_error::apply_rtsp_auth_trimmed(rtsp->url, rtsp->auth);
        log::write(fmt::format("[recorder] starting RTSP recording {} {}",
                               log::kv("recording_id", recording_id),
                               log::kv("output", file.string())));

        platform::SpawnOptions spawn_options;
        spawn_options.stdin_mode = platform::Stdio::piped;
        spawn_options.stdout_mode = platform::Stdio::null;
        spawn_options.stderr_mode = platform::Stdio::piped;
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
        RtspRecording rec{.stderr_drain = {},
                          .child = std::move(*child),
                          .output_path = file,
                          .mime_type = "video/mp4",
                          .started_at = std::chrono::steady_clock::now(),
                          .stderr_tail = std::make_shared<StderrTail>(),
                          .input_url = input_url};
        try {
            rec.stderr_drain = start_drain(rec.child.take_stderr(), rec.stderr_tail);
        } catch (const std::system_error& e) {
            rec.child.kill();
            rec.child.wait();
            return give_up(AppError::make(codes::RECORDING_START_FAILED,
                                          std::string("Unable to start the RTSP recording worker. ") + e.what()));
        }
        kind = std::move(rec);
    }
    ActiveRecordingSession active{session_id, std::move(media_bucket), std::move(kind), started_at_ms, {}};
    active.claim = std::move(claim);
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::recording);
    sessions.insert_or_assign(recording_id, std::move(active));
    return contracts::RecordingHandle{recording_id, session_id};
}

Result<RtspRecordingOutput> RecorderService::stop_rtsp_recording(const std::string& recording_id) {
    auto node = sessions.extract(recording_id);
    if (node.empty()) return fail(kWriteFailed, "The requested recording session does not exist.");
    if (std::holds_alternative<StoppedRecording>(node.mapped().kind)) {
        sessions.insert(std::move(node));
        return fail(kWriteFailed, "The requested recording session has already been stopped.");
    }
    auto* rec = std::get_if<RtspRecording>(&node.mapped().kind);
    if (rec == nullptr) return fail(kWriteFailed, "The requested recording session is not an RTSP recording.");
    const fs::path folder = *options_.recordings_dir;
    // A failed stop leaves the file with its note: what it holds is stored by
    // the next start. One that holds nothing goes.
    auto drop_if_empty = [&] {
        if (file_size_or_zero(rec->output_path) > 0) return;
        std::error_code ec;
        fs::remove(rec->output_path, ec);
        fs::remove(note_path_for(folder, recording_id), ec);
    };

    log::write(fmt::format("[recorder] stopping RTSP recording {}", log::kv("output", rec->output_path.string())));
    if (auto ended = rec->child.try_wait()) note_early_end(recording_id, *rec, *ended);
    const auto wait_start = std::chrono::steady_clock::now();
    const auto pressed_after = wait_start - rec->started_at;
    // ffmpeg reads "q" before the pictures it took in while opening the
    // camera, so a stop before any is written would store nothing: it first
    // waits for them (the file grows once the first fragment is out), and
    // the final copy is then cut to the length the user recorded.
    std::optional<double> cut_to;
    if (pressed_after < options_.first_pictures_wait && file_size_or_zero(rec->output_path) == 0) {
        const auto until =
            std::min(rec->started_at + options_.first_pictures_wait, wait_start + options_.stop_wait / 2);
        while (std::chrono::steady_clock::now() < until && !rec->child.try_wait() &&
               file_size_or_zero(rec->output_path) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A recording is at least a second long, as its length always says.
        cut_to = std::max(1.0, std::chrono::duration<double>(pressed_after).count());
    }
    (void)rec->child.write_stdin("q\n");
    rec->child.close_stdin();

    // Whatever goes wrong from here leaves the recording "failed".
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::failed);
    for (;;) {
        if (auto status = rec->child.try_wait()) {
            const std::uint64_t size = file_size_or_zero(rec->output_path);
            log::write(fmt::format("[recorder] RTSP recording worker exited {} output_size={}",
                                   log::kv("status", status_text(*status)),
                                   size));
            const std::string error_output = finished_stderr(*rec);
            if (!status->success() || size == 0) {
                drop_if_empty();
                // A full or read-only disk is a write failure like any other; the
                // camera's faults go to the classification.
                if (const auto err = write_error_named_in(error_output);
                    err && (*err == ENOSPC || *err == EDQUOT || *err == EFBIG || *err == EROFS)) {
                    return fail(kWriteFailed,
                                "Unable to write the recording file to disk. " + platform::os_error_text(*err));
                }
                return std::unexpected(rtsp_error::classify_rtsp_stderr(
                    error_output, kWriteFailed, "RTSP recording could not be finalized.", rec->input_url));
            }
            break;
        }
        if (std::chrono::steady_clock::now() - wait_start >= options_.stop_wait) {
            rec->child.kill();
            rec->child.wait();
            const std::string error_output =
                rtsp_error::mask_rtsp_secrets(util::trim(finished_stderr(*rec)), rec->input_url);
            drop_if_empty();
            return fail(kWriteFailed, "Timed out while finalizing the RTSP recording. " + error_output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stopped, not yet stored: it stays registered until its file is in the
    // media folder, so a failed final copy or move can be retried.
    std::uint64_t seconds = recorded_seconds(*rec);
    if (cut_to) seconds = std::min<std::uint64_t>(seconds, std::max<std::uint64_t>(1, std::llround(*cut_to)));
    RtspRecordingOutput output{rec->output_path, rec->mime_type, seconds};
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::stopping);
    node.mapped().kind = StoppedRecording{.file = output.output_path,
                                          .mime_type = output.mime_type,
                                          .duration_sec = output.duration_sec,
                                          .made_by_page = false,
                                          .width = std::nullopt,
                                          .height = std::nullopt,
                                          .poster = std::nullopt,
                                          .started_at_ms = node.mapped().started_at_ms,
                                          .needs_final_copy = true,
                                          .cut_to_sec = cut_to};
    (void)write_note_of(recording_id, node.mapped());
    sessions.insert(std::move(node));
    return output;
}

namespace {

// Appends to the file, or leaves it at its former size. Returns 0 or the errno.
int append_or_restore(const fs::path& path, std::uint64_t size_before, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() && size_before > 0) return 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = 0;
    if (::lseek(fd, static_cast<off_t>(size_before), SEEK_SET) < 0) err = errno;
    std::size_t done = 0;
    while (err == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            err = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    if (err != 0) {
        (void)::ftruncate(fd, static_cast<off_t>(size_before));
    } else if (::ftruncate(fd, static_cast<off_t>(size_before + bytes.size())) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace

Result<std::uint64_t> RecorderService::append_browser_data(const std::string& recording_id, std::uint64_t offset,
                                                           std::span<const std::uint8_t> bytes,
                                                           const std::string& mime_type) {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return fail(kWriteFailed, "The requested recording session does not exist.");
    auto* rec = std::get_if<BrowserRecording>(&it->second.kind);
    if (rec == nullptr) return fail(kWriteFailed, "The requested recording session is not a browser recording.");
    if (offset != rec->data_bytes) {
        return fail(
            kWriteFailed,
            fmt::format("The recording data does not continue the {} bytes already handed over.", rec->data_bytes));
    }
    if (const int err = append_or_restore(rec->data_path, rec->data_bytes, bytes); err != 0) {
        return fail(kWriteFailed, "Unable to write the recording file to disk. " + platform::os_error_text(err));
    }
    rec->data_bytes += bytes.size();
    if (!mime_type.empty() && mime_type != rec->mime_type) {
        // The note says what kind of file a crash would leave.
        rec->mime_type = mime_type;
        if (const std::string err = write_note_of(recording_id, it->second); !err.empty()) {
            log::write(fmt::format("[recorder] unable to write the note of a recording {} {}",
                                   log::kv("recording_id", recording_id),
                                   log::kv("error", err)));
        }
    }
    return rec->data_bytes;
}

Result<StoppedRecording> RecorderService::finish_browser_recording(const std::string& recording_id,
                                                                   std::span<const std::uint8_t> tail,
                                                                   BrowserStop stop) {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return fail(kWriteFailed, "The requested recording session does not exist.");
    if (auto* done = std::get_if<StoppedRecording>(&it->second.kind)) return *done;
    auto* rec = std::get_if<BrowserRecording>(&it->second.kind);
    if (rec == nullptr) return fail(kWriteFailed, "The requested recording session is not a browser recording.");
    auto dir = recordings_dir();
    if (!dir) return fail(kWriteFailed, "Unable to write the recording file to disk. " + dir.error().message);
    if (const int err = append_or_restore(rec->data_path, rec->data_bytes, tail); err != 0) {
        return fail(kWriteFailed, "Unable to write the recording file to disk. " + platform::os_error_text(err));
    }
    std::optional<fs::path> poster;
    if (stop.poster) {
        poster = *dir / fmt::format("{}.poster.jpg", recording_id);
        if (const int err = append_or_restore(*poster, 0, *stop.poster); err != 0) {
            // Back to the data handed over before this stop; a retry brings the tail again.
            if (::truncate(rec->data_path.c_str(), static_cast<off_t>(rec->data_bytes)) != 0) {
                log::write(fmt::format("[recorder] unable to take back a recording's tail {}",
                                       log::kv("path", rec->data_path.string())));
            }
            return fail(kWriteFailed,
                        "Unable to write the recording poster image to disk. " + platform::os_error_text(err));
        }
    }
    StoppedRecording stopped{.file = rec->data_path,
                             .mime_type = stop.mime_type,
                             .duration_sec = stop.duration_sec,
                             .made_by_page = true,
                             .width = stop.width,
                             .height = stop.height,
                             .poster = poster,
                             .started_at_ms = it->second.started_at_ms,
                             .needs_final_copy = false,
                             .cut_to_sec = std::nullopt};
    it->second.kind = stopped;
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::stopping);
    (void)write_note_of(recording_id, it->second);
    return stopped;
}

std::optional<StoppedRecording> RecorderService::stopped_recording(const std::string& recording_id) const {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return std::nullopt;
    if (const auto* done = std::get_if<StoppedRecording>(&it->second.kind)) return *done;
    return std::nullopt;
}

void RecorderService::recording_stored(const std::string& recording_id, bool listed) {
    auto node = sessions.extract(recording_id);
    std::error_code ec;
    if (!node.empty()) {
        if (auto* done = std::get_if<StoppedRecording>(&node.mapped().kind); done && done->poster) {
            fs::remove(*done->poster, ec);
        }
    }
    if (listed) fs::remove(note_path_for(*options_.recordings_dir, recording_id), ec);
    statuses.insert_or_assign(recording_id,
                              listed ? contracts::RecordingStatus::idle : contracts::RecordingStatus::failed);
}

void RecorderService::final_copy_made(const std::string& recording_id) {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return;
    if (auto* done = std::get_if<StoppedRecording>(&it->second.kind)) {
        done->needs_final_copy = false;
        done->cut_to_sec.reset();
        (void)write_note_of(recording_id, it->second);
    }
}

void RecorderService::discard_recording(const std::string& recording_id) {
    auto node = sessions.extract(recording_id);
    if (!node.empty()) {
        if (auto* done = std::get_if<StoppedRecording>(&node.mapped().kind)) {
            remove_recording_files(
                *options_.recordings_dir,
                {recording_id, node.mapped().session_id, node.mapped().media_bucket, *done, std::nullopt});
        }
    }
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::failed);
}

Result<contracts::RecordingStatus> RecorderService::get_recording_status(const std::string& recording_id) {
    if (auto active = sessions.find(recording_id); active != sessions.end()) {
        if (auto* rec = std::get_if<RtspRecording>(&active->second.kind)) {
            if (auto ended = rec->child.try_wait()) note_early_end(recording_id, *rec, *ended);
        }
    }
    auto it = statuses.find(recording_id);
    if (it == statuses.end())
        return fail(kWriteFailed, "The recording status is unavailable for the requested session.");
    return it->second;
}

Result<std::string> RecorderService::recording_session_id(const std::string& recording_id) const {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return fail(kWriteFailed, "The requested recording session does not exist.");
    return it->second.session_id;
}

std::optional<std::string> RecorderService::recording_media_bucket(const std::string& recording_id) const {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return std::nullopt;
    return it->second.media_bucket;
}

bool RecorderService::is_rtsp_recording(const std::string& recording_id) const {
    auto it = sessions.find(recording_id);
    return it != sessions.end() && std::holds_alternative<RtspRecording>(it->second.kind);
}

std::vector<UnstoredRecording> RecorderService::shutdown() {
    std::vector<std::string> ids;
    for (auto& [id, active] : sessions) {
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
        auto& active = sessions.at(id);
        auto& rec = std::get<RtspRecording>(active.kind);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto status = rec.child.wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (!status) {
            rec.child.kill();
            rec.child.wait();
        }
        finished_stderr(rec);
        if (file_size_or_zero(rec.output_path) > 0) {
            // Finished or cut short: a fragmented file holds what was written.
            StoppedRecording stopped{.file = rec.output_path,
                                     .mime_type = rec.mime_type,
                                     .duration_sec = recorded_seconds(rec),
                                     .made_by_page = false,
                                     .width = std::nullopt,
                                     .height = std::nullopt,
                                     .poster = std::nullopt,
                                     .started_at_ms = active.started_at_ms,
                                     .needs_final_copy = true,
                                     .cut_to_sec = std::nullopt};
            active.kind = std::move(stopped);
        } else {
            fs::remove(rec.output_path, ec);
            fs::remove(note_path_for(*options_.recordings_dir, id), ec);
            sessions.erase(id);
        }
    }
    // A page recording the page never stopped ends with what it handed over.
    for (auto it = sessions.begin(); it != sessions.end();) {
        auto& [id, active] = *it;
        auto* rec = std::get_if<BrowserRecording>(&active.kind);
        if (rec == nullptr) {
            ++it;
            continue;
        }
        if (rec->data_bytes == 0) {
            fs::remove(rec->data_path, ec);
            fs::remove(note_path_for(*options_.recordings_dir, id), ec);
            it = sessions.erase(it);
            continue;
        }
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
                                 .duration_sec = seconds,
                                 .made_by_page = true,
                                 .width = std::nullopt,
                                 .height = std::nullopt,
                                 .poster = std::nullopt,
                                 .started_at_ms = active.started_at_ms,
                                 .needs_final_copy = false,
                                 .cut_to_sec = std::nullopt};
        active.kind = std::move(stopped);
        ++it;
    }
    std::vector<UnstoredRecording> unstored;
    for (const auto& [id, active] : sessions) {
        if (const auto* done = std::get_if<StoppedRecording>(&active.kind))
            unstored.push_back({id, active.session_id, active.media_bucket, *done, std::nullopt});
    }
    return unstored;
}

void RecorderService::keep_unstored() {
    for (auto& [id, active] : sessions) {
        const auto* done = std::get_if<StoppedRecording>(&active.kind);
        std::error_code ec;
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
    sessions.clear();
}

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

namespace {

// Why a file-to-file ffmpeg run failed: the system's error when it names one
// (a full disk), in the words every other write failure uses; else the first
// line of its own that does not speak of the input's faults.
std::string why_ffmpeg_failed(const platform::ProcessOutput& ran) {
    const std::string said = util::program_text(ran.stderr_bytes);
    if (const auto err = write_error_named_in(said)) return platform::os_error_text(*err);
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() != '[') return line;
    }
    return said.empty() ? status_text(ran.status) : said;
}

}  // namespace

Status make_final_rtsp_file(const std::string& ffmpeg, const fs::path& file, std::optional<double> cut_to_sec) {
    const std::string failure = "Unable to finalize the RTSP recording file. ";
    const fs::path final_copy = file.parent_path() / ("." + util::utf8_lossy(file.filename().string()) + ".final.mp4");
    std::vector<std::string> args{ffmpeg,
                                  "-nostdin",
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-y",
                                  "-i",
                                  platform::ffmpeg_file_input(file.string())};
    if (cut_to_sec) {
        args.emplace_back("-t");
        args.push_back(fmt::format("{:.3f}", *cut_to_sec));
    }
    for (const char* a : {"-map", "0:v:0", "-c", "copy", "-movflags", "+faststart", "-f", "mp4"}) args.emplace_back(a);
    args.push_back(platform::ffmpeg_file_input(final_copy.string()));
    auto ran = platform::run(args);
    std::error_code ec;
    if (!ran) return fail(kWriteFailed, failure + ran.error().message);
    if (!ran->success() || file_size_or_zero(final_copy) == 0) {
        fs::remove(final_copy, ec);
        return fail(kWriteFailed, failure + why_ffmpeg_failed(*ran));
    }
    if (::rename(final_copy.c_str(), file.c_str()) != 0) {
        const int err = errno;
        fs::remove(final_copy, ec);
        return fail(kWriteFailed, failure + platform::os_error_text(err));
    }
    return {};
}

}  // namespace tarnivell::recorder
