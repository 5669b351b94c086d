#include "recorder/recorder_service.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "camera/camera_service.hpp"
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
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::idle);
    return RtspRecordingOutput{rec->output_path, rec->mime_type, recorded_seconds(*rec)};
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
    statuses.insert_or_assign(recording_id, contracts::RecordingStatus::idle);
    return contracts::RecordingResult{path, duration_sec, true, std::nullopt};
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

std::vector<FinishedAtExit> RecorderService::shutdown() {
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
    std::vector<FinishedAtExit> finished;
    const auto deadline = std::chrono::steady_clock::now() + options_.stop_wait;
    for (const std::string& id : ids) {
        auto node = sessions.extract(id);
        auto& rec = std::get<RtspRecording>(node.mapped().kind);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto status = rec.child.wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (!status) {
            rec.child.kill();
            rec.child.wait();
        }
        finished_stderr(rec);
        if (status && status->success() && file_size_or_zero(rec.output_path) > 0) {
            statuses.insert_or_assign(id, contracts::RecordingStatus::idle);
            finished.push_back({id,
                                node.mapped().session_id,
                                node.mapped().media_bucket,
                                {rec.output_path, rec.mime_type, recorded_seconds(rec)}});
        }
    }
    return finished;
}

}  // namespace tarnivell::recorder
