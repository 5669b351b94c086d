#include "recorder/ffmpeg_child.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/media_tools.hpp"
#include "recorder/unstored.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/log.hpp"
#include "util/os.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"

// The RTSP recording's ffmpeg child: its command line, its error output, how
// long its file plays, and its stop.
namespace tarnivell::recorder {

namespace fs = std::filesystem;

namespace detail {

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

std::optional<int> write_error_named_in(std::string_view said) {
    for (const int err : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM, EIO, ENOENT}) {
        if (said.find(util::errno_text(err)) != std::string_view::npos) return err;
    }
    return std::nullopt;
}

std::string finished_stderr(RtspRecording& rec) {
    if (rec.stderr_drain.joinable()) rec.stderr_drain.join();
    return rec.stderr_tail ? rec.stderr_tail->text() : std::string();
}

}  // namespace detail

using detail::file_size_or_zero;
using detail::finished_stderr;
using detail::status_text;
using detail::write_error_named_in;

namespace {
constexpr std::string_view kWriteFailed = codes::RECORDING_WRITE_FAILED;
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
                                               const fs::path& output, const std::optional<std::string>& timeout_flag,
                                               std::string_view codec) {
    std::vector<std::string> args{ffmpeg, "-hide_banner", "-loglevel", "error"};
    rtsp_error::append_rtsp_analysis_bounds(args);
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
    for (const char* a : {"-map", "0:v:0", "-c:v", "copy"}) args.emplace_back(a);
    if (codec == "hevc") {
        args.emplace_back("-tag:v");
        args.emplace_back("hvc1");
    }
    for (const char* a : {"-an",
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

Result<std::string> probe_rtsp_stream_codec(const std::string& input_url) {
    const auto ffprobe = rtsp_error::find_ffprobe_binary();
    if (!ffprobe) return std::string();
    std::vector<std::string> command{*ffprobe, "-v", "error"};
    rtsp_error::append_rtsp_analysis_bounds(command);
    for (const char* a : {"-rtsp_transport",
                          "tcp",
                          "-select_streams",
                          "v:0",
                          "-show_entries",
                          "stream=codec_name",
                          "-of",
                          "default=noprint_wrappers=1:nokey=1"})
        command.emplace_back(a);
    command.push_back(input_url);
    platform::RunOptions options;
    // As long as a recording's own ffmpeg waits for a silent camera.
    options.timeout = std::chrono::seconds(10);
    auto ran = platform::run(command, options);
    if (!ran) {
        rtsp_error::forget_tool(*ffprobe);
        return std::string();  // the recording's own run tells what the camera does
    }
    if (ran->timed_out) {
        return fail(codes::RTSP_TIMEOUT, "The RTSP stream did not deliver a frame in time.");
    }
    const std::string said = util::program_text(ran->stderr_bytes);
    if (!ran->success()) {
        log::write(fmt::format("[recorder] the camera's stream could not be opened {}",
                               log::kv("stderr", rtsp_error::mask_rtsp_secrets(util::trim(said), input_url))));
        return std::unexpected(rtsp_error::classify_rtsp_stderr(
            said, codes::RECORDING_START_FAILED, "Unable to open the camera's stream for recording.", input_url));
    }
    return std::string(util::trim(util::program_text(ran->stdout_bytes)));
}

std::optional<bool> mp4_holds_samples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::uint64_t size = file_size_or_zero(path);
    std::uint64_t at = 0;
    bool any_box = false;
    while (at + 8 <= size) {
        std::array<unsigned char, 16> head{};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head.data()), 8)) return std::nullopt;
        std::uint64_t box =
            (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) | (std::uint64_t{head[2]} << 8) | head[3];
        std::uint64_t header = 8;
        if (box == 1) {
            if (!in.read(reinterpret_cast<char*>(head.data() + 8), 8)) return std::nullopt;
            box = 0;
            for (int i = 8; i < 16; ++i) box = (box << 8) | head[static_cast<size_t>(i)];
            header = 16;
        } else if (box == 0) {
            box = size - at;  // runs to the end of the file
        }
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        if (box < header || !std::ranges::all_of(type, [](char c) { return c >= ' ' && c <= '~'; })) {
            return std::nullopt;
        }
        any_box = true;
        if (type == "moof" || (type == "mdat" && box > header)) return true;
        at += box;
    }
    if (!any_box || at != size) return std::nullopt;
    return false;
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
    auto current = statuses_.find(recording_id);
    if (current == statuses_.end() || current->second != contracts::RecordingStatus::recording) return;
    current->second = contracts::RecordingStatus::failed;
    log::write(
        fmt::format("[recorder] RTSP recording worker ended before its stop {} {} {}",
                    log::kv("recording_id", recording_id),
                    log::kv("status", status_text(status)),
                    log::kv("stderr", rtsp_error::mask_rtsp_secrets(util::trim(finished_stderr(rec)), rec.input_url))));
}

Result<RtspRecordingOutput> RecorderService::stop_rtsp_recording(const std::string& recording_id) {
    auto node = sessions_.extract(recording_id);
    if (node.empty()) return fail(kWriteFailed, "The requested recording session does not exist.");
    if (std::holds_alternative<StoppedRecording>(node.mapped().kind)) {
        sessions_.insert(std::move(node));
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
    statuses_.insert_or_assign(recording_id, contracts::RecordingStatus::failed);
    for (;;) {
        if (auto status = rec->child.try_wait()) {
            const std::uint64_t size = file_size_or_zero(rec->output_path);
            log::write(fmt::format("[recorder] RTSP recording worker exited {} output_size={}",
                                   log::kv("status", status_text(*status)),
                                   size));
            const std::string error_output = finished_stderr(*rec);
            // ffmpeg ends well after "q" also when the camera sent nothing: the file
            // then holds its header alone, and there is nothing to store.
            if (status->success() && size > 0 && mp4_holds_samples(rec->output_path) == false) {
                log::write(fmt::format("[recorder] no picture arrived before the stop {}",
                                       log::kv("recording_id", recording_id)));
                std::error_code ec;
                fs::remove(rec->output_path, ec);
                fs::remove(note_path_for(folder, recording_id), ec);
                return fail(codes::RECORDING_NO_PICTURE, std::string(kNoPictureMessage));
            }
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
    // Never stored longer than its start allowed, however late the stop came.
    cut_to = shorter_cut(cut_to, node.mapped().max_duration_sec);
    const std::uint64_t seconds = cut_seconds(recorded_seconds(*rec), cut_to);
    RtspRecordingOutput output{rec->output_path, rec->mime_type, seconds};
    statuses_.insert_or_assign(recording_id, contracts::RecordingStatus::stopping);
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
    sessions_.insert(std::move(node));
    return output;
}

}  // namespace tarnivell::recorder
