#include "recorder/recorder_service.hpp"

#include <fcntl.h>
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
#include "platform/media_tools.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/log.hpp"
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
    for (const char* a : {"-map", "0:v:0", "-c:v", "copy", "-an", "-movflags", "+faststart", "-y"})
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

Result<platform::PrivateTempDir> make_private_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    const fs::path root = (base && *base) ? fs::path(base) : fs::path("/tmp");
    auto made = platform::PrivateTempDir::create(root, fmt::format("tarnivell-{}-", ::getuid()));
    if (!made) {
        return fail(codes::RECORDING_START_FAILED,
                    "Unable to prepare the temporary recording folder. " + made.error().message);
    }
    return made;
}

RecorderService::RecorderService(Options options) : options_(std::move(options)) {
    if (!options_.find_ffmpeg) options_.find_ffmpeg = &rtsp_error::find_ffmpeg_binary_strict;
    if (!options_.clock) options_.clock = &util::now_millis;
    if (!options_.probe_duration) options_.probe_duration = &media_duration_seconds;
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
    remove_temp_dir();
}

void RecorderService::remove_temp_dir() {
    made_temp_dir_.reset();
}

Result<fs::path> RecorderService::temp_dir() {
    if (options_.temp_dir) return *options_.temp_dir;
    if (!made_temp_dir_) {
        auto made = make_private_temp_dir();
        if (!made) return std::unexpected(made.error());
        made_temp_dir_.emplace(std::move(*made));
    }
    return made_temp_dir_->path();
}

std::string RecorderService::new_recording_id() const {
    // A millisecond already used by a recording of this run moves on to the
    // next free one: a second start never replaces a live entry.
    std::uint64_t millis = options_.clock();
    for (;; ++millis) {
        std::string id = fmt::format("recording-{}", millis);
        if (!statuses.contains(id) && !sessions.contains(id)) return id;
    }
}

Result<contracts::RecordingHandle> RecorderService::start_recording(const std::string& session_id,
                                                                    const camera::ResolvedSession& session,
                                                                    std::optional<std::string> media_bucket) {
    if (util::is_blank(session_id))
        return fail(codes::RECORDING_START_FAILED, "sessionId is required to start recording.");
    const std::string recording_id = new_recording_id();

    RecordingKind kind = BrowserRecording{};
    if (const auto* rtsp = session.rtsp()) {
        const auto ffmpeg = options_.find_ffmpeg();
        if (!ffmpeg) {
            return fail(codes::RECORDING_START_FAILED,
                        "RTSP recording requires ffmpeg, but no local ffmpeg binary was found on this computer.");
        }
        auto dir = temp_dir();
        if (!dir) return std::unexpected(dir.error());
        const fs::path output = *dir / fmt::format("{}.mp4", recording_id);
        std::error_code ec;
        fs::remove(output, ec);
        const std::string input_url = rtsp_error::apply_rtsp_auth_trimmed(rtsp->url, rtsp->auth);
        log::write(fmt::format("[recorder] starting RTSP recording {} {}",
                               log::kv("recording_id", recording_id),
                               log::kv("output", output.string())));

        platform::SpawnOptions spawn_options;
        spawn_options.stdin_mode = platform::Stdio::piped;
        spawn_options.stdout_mode = platform::Stdio::null;
        spawn_options.stderr_mode = platform::Stdio::piped;
        const auto timeout_flag = rtsp_error::long_run_timeout_flag(*ffmpeg);
        if (!timeout_flag) {
            log::write(fmt::format("[recorder] ffmpeg supports none of the RTSP timeout flags {}",
                                   log::kv("recording_id", recording_id)));
        }
        auto child = platform::spawn(recording_ffmpeg_args(*ffmpeg, input_url, output, timeout_flag), spawn_options);
        if (!child) {
            rtsp_error::forget_tool(*ffmpeg);
            return fail(codes::RECORDING_START_FAILED,
                        "Unable to start the RTSP recording worker. " + child.error().message);
        }
        RtspRecording rec{.stderr_drain = {},
                          .child = std::move(*child),
                          .output_path = output,
                          .mime_type = "video/mp4",
                          .started_at = std::chrono::steady_clock::now(),
                          .stderr_tail = std::make_shared<StderrTail>(),
                          .input_url = input_url};
        try {
            rec.stderr_drain = start_drain(rec.child.take_stderr(), rec.stderr_tail);
        } catch (const std::system_error& e) {
            rec.child.kill();
            rec.child.wait();
            return fail(codes::RECORDING_START_FAILED,
                        std::string("Unable to start the RTSP recording worker. ") + e.what());
        }
        kind = std::move(rec);
    }
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::recording);
    sessions.insert_or_assign(recording_id,
                              ActiveRecordingSession{session_id, std::move(media_bucket), std::move(kind)});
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

    log::write(fmt::format("[recorder] stopping RTSP recording {}", log::kv("output", rec->output_path.string())));
    if (auto ended = rec->child.try_wait()) note_early_end(recording_id, *rec, *ended);
    (void)rec->child.write_stdin("q\n");
    rec->child.close_stdin();

    // Whatever goes wrong from here leaves the recording "failed".
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::failed);
    const auto wait_start = std::chrono::steady_clock::now();
    for (;;) {
        if (auto status = rec->child.try_wait()) {
            const std::uint64_t size = file_size_or_zero(rec->output_path);
            log::write(fmt::format("[recorder] RTSP recording worker exited {} output_size={}",
                                   log::kv("status", status_text(*status)),
                                   size));
            const std::string error_output = finished_stderr(*rec);
            if (!status->success() || size == 0) {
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
            return fail(kWriteFailed, "Timed out while finalizing the RTSP recording. " + error_output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stopped, not yet stored: it stays registered until its file is in the
    // media folder, so a failed move can be retried.
    RtspRecordingOutput output{rec->output_path, rec->mime_type, recorded_seconds(*rec)};
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::stopping);
    node.mapped().kind = StoppedRecording{.file = output.output_path,
                                          .mime_type = output.mime_type,
                                          .duration_sec = output.duration_sec,
                                          .made_by_page = false,
                                          .width = std::nullopt,
                                          .height = std::nullopt,
                                          .poster = std::nullopt};
    sessions.insert(std::move(node));
    return output;
}

Result<contracts::RecordingResult> RecorderService::stop_browser_recording(const std::string& recording_id,
                                                                           const std::string& path,
                                                                           std::uint64_t duration_sec) {
    auto node = sessions.extract(recording_id);
    if (node.empty()) return fail(kWriteFailed, "The requested recording session does not exist.");
    if (auto* rec = std::get_if<RtspRecording>(&node.mapped().kind)) {
        // Its ffmpeg is not left running unowned: killed and reaped here.
        rec->child.kill();
        rec->child.wait();
        finished_stderr(*rec);
        return fail(kWriteFailed, "The requested recording session is not a browser recording.");
    }
    if (auto* browser = std::get_if<BrowserRecording>(&node.mapped().kind); browser && !browser->data_path.empty()) {
        std::error_code ec;
        fs::remove(browser->data_path, ec);
    }
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::idle);
    return contracts::RecordingResult{path, duration_sec, true, std::nullopt};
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
    if (rec->data_path.empty()) {
        auto dir = temp_dir();
        if (!dir) return fail(kWriteFailed, "Unable to write the recording file to disk. " + dir.error().message);
        rec->data_path = *dir / fmt::format("{}.part", recording_id);
    }
    if (const int err = append_or_restore(rec->data_path, rec->data_bytes, bytes); err != 0) {
        return fail(kWriteFailed, "Unable to write the recording file to disk. " + platform::os_error_text(err));
    }
    rec->data_bytes += bytes.size();
    if (!mime_type.empty()) rec->mime_type = mime_type;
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
    auto dir = temp_dir();
    if (!dir) return fail(kWriteFailed, "Unable to write the recording file to disk. " + dir.error().message);
    if (rec->data_path.empty()) rec->data_path = *dir / fmt::format("{}.part", recording_id);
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
                             .poster = poster};
    it->second.kind = stopped;
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::stopping);
    return stopped;
}

std::optional<StoppedRecording> RecorderService::stopped_recording(const std::string& recording_id) const {
    auto it = sessions.find(recording_id);
    if (it == sessions.end()) return std::nullopt;
    if (const auto* done = std::get_if<StoppedRecording>(&it->second.kind)) return *done;
    return std::nullopt;
}

void RecorderService::recording_stored(const std::string& recording_id) {
    auto node = sessions.extract(recording_id);
    if (!node.empty()) {
        if (auto* done = std::get_if<StoppedRecording>(&node.mapped().kind); done && done->poster) {
            std::error_code ec;
            fs::remove(*done->poster, ec);
        }
    }
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::idle);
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
        if (status && status->success() && file_size_or_zero(rec.output_path) > 0) {
            StoppedRecording stopped{.file = rec.output_path,
                                     .mime_type = rec.mime_type,
                                     .duration_sec = recorded_seconds(rec),
                                     .made_by_page = false,
                                     .width = std::nullopt,
                                     .height = std::nullopt,
                                     .poster = std::nullopt};
            active.kind = std::move(stopped);
        } else {
            // An unfinished file stays in the private folder, which keeps what it holds at exit.
            sessions.erase(id);
        }
    }
    // A page recording the page never stopped ends with what it handed over.
    for (auto& [id, active] : sessions) {
        auto* rec = std::get_if<BrowserRecording>(&active.kind);
        if (rec == nullptr || rec->data_bytes == 0) continue;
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
                                 .poster = std::nullopt};
        active.kind = std::move(stopped);
    }
    std::vector<UnstoredRecording> unstored;
    for (const auto& [id, active] : sessions) {
        if (const auto* done = std::get_if<StoppedRecording>(&active.kind))
            unstored.push_back({id, active.session_id, active.media_bucket, *done});
    }
    return unstored;
}

fs::path unstored_recordings_folder(const fs::path& application_support) {
    return application_support / "unstored-recordings";
}

namespace {

// Moves a file into the folder under its own name: a rename, or a copy
// across file systems. Returns the new path or the errno.
std::expected<fs::path, int> move_into_folder(const fs::path& file, const fs::path& folder) {
    fs::path target = folder / file.filename();
    if (::rename(file.c_str(), target.c_str()) == 0) return target;
    if (errno != EXDEV) return std::unexpected(errno);
    std::error_code ec;
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(target, ec);
        return std::unexpected(ec.value() != 0 ? ec.value() : EIO);
    }
    const int out = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
        (void)::fsync(out);
        ::close(out);
    }
    fs::remove(file, ec);
    return target;
}

}  // namespace

std::string unstored_note_json(const UnstoredRecording& unstored) {
    const StoppedRecording& r = unstored.recording;
    nlohmann::json note = {
        {"recordingId", unstored.recording_id},
        {"sessionId", unstored.session_id},
        {"mediaBucket", unstored.media_bucket ? nlohmann::json(*unstored.media_bucket) : nlohmann::json(nullptr)},
        {"file", util::utf8_lossy(r.file.filename().string())},
        {"mimeType", r.mime_type},
        {"durationSec", r.duration_sec},
        {"madeByPage", r.made_by_page},
        {"width", r.width ? nlohmann::json(*r.width) : nlohmann::json(nullptr)},
        {"height", r.height ? nlohmann::json(*r.height) : nlohmann::json(nullptr)},
        {"poster",
         r.poster ? nlohmann::json(util::utf8_lossy(r.poster->filename().string())) : nlohmann::json(nullptr)},
    };
    return note.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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
    auto file = name_in_folder("file");
    auto id = text_of("recordingId");
    if (!file || !id) return std::nullopt;
    UnstoredRecording out;
    out.recording_id = *id;
    out.session_id = text_of("sessionId").value_or("");
    out.media_bucket = text_of("mediaBucket");
    out.recording.file = *file;
    out.recording.mime_type = text_of("mimeType").value_or("video/mp4");
    auto duration = v.find("durationSec");
    out.recording.duration_sec = duration != v.end() && duration->is_number_unsigned()
                                     ? std::max<std::uint64_t>(1, duration->get<std::uint64_t>())
                                     : 1;
    auto page = v.find("madeByPage");
    out.recording.made_by_page = page != v.end() && page->is_boolean() && page->get<bool>();
    out.recording.width = u32_of("width");
    out.recording.height = u32_of("height");
    out.recording.poster = name_in_folder("poster");
    return out;
}

void RecorderService::keep_unstored_and_remove_temp_dir(const fs::path& keep_folder) {
    bool all_kept = true;
    auto keep = [&](const fs::path& file) -> std::optional<fs::path> {
        std::error_code ec;
        fs::create_directories(keep_folder, ec);
        ::chmod(keep_folder.c_str(), 0700);
        auto moved = move_into_folder(file, keep_folder);
        if (!moved) {
            all_kept = false;
            log::write(fmt::format("[recorder] unable to keep a recording that was not stored {} {}",
                                   log::kv("path", file.string()),
                                   log::kv("error", platform::os_error_text(moved.error()))));
            return std::nullopt;
        }
        return *moved;
    };
    for (auto& [id, active] : sessions) {
        auto* done = std::get_if<StoppedRecording>(&active.kind);
        if (done == nullptr || !fs::exists(done->file)) continue;
        auto kept = keep(done->file);
        if (!kept) continue;
        UnstoredRecording note{id, active.session_id, active.media_bucket, *done};
        note.recording.file = *kept;
        if (done->poster && fs::exists(*done->poster)) {
            note.recording.poster = keep(*done->poster);
        }
        const fs::path note_path = keep_folder / fmt::format("{}.json", id);
        std::ofstream(note_path, std::ios::binary | std::ios::trunc) << unstored_note_json(note);
        log::write(fmt::format("[recorder] recording not stored, kept for the next start {} {}",
                               log::kv("recording_id", id),
                               log::kv("path", kept->string())));
    }
    // Whatever else holds data (an RTSP file whose ffmpeg did not finish) is kept too, without a note.
    if (made_temp_dir_) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(made_temp_dir_->path(), ec)) {
            std::error_code size_ec;
            if (!entry.is_regular_file(size_ec) || entry.file_size(size_ec) == 0) continue;
            if (auto kept = keep(entry.path())) {
                log::write(
                    fmt::format("[recorder] unfinished recording data kept {}", log::kv("path", kept->string())));
            }
        }
    }
    if (all_kept) {
        remove_temp_dir();
    } else if (made_temp_dir_) {
        log::write(fmt::format("[recorder] temporary recordings left in place {}",
                               log::kv("path", made_temp_dir_->path().string())));
        made_temp_dir_->release();
    }
}

}  // namespace tarnivell::recorder
