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
            if (n <= 0) break;
            tail->append(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
        tail->close();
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

namespace {
// ffmpeg's progress line ("frame=" for video, "size=" for audio only), written
// from its first copied packet on.
bool is_progress(std::string_view line) {
    return line.starts_with("frame=") || line.starts_with("size=");
}
}  // namespace

void StderrTail::keep_line(std::string_view line) {
    data_.append(line);
    if (data_.size() > 2 * kLimit) data_.erase(0, data_.size() - kLimit);
}

void StderrTail::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bool progressed = false;
    while (!bytes.empty()) {
        const auto end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            break;
        }
        partial_.append(bytes.substr(0, end + 1));
        bytes.remove_prefix(end + 1);
        if (is_progress(partial_)) {
            progressed = true;
        } else {
            keep_line(partial_);
        }
        partial_.clear();
    }
    // A line that never ends is kept as it comes, within the limit.
    if (partial_.size() > kLimit && !is_progress(partial_)) {
        keep_line(partial_);
        partial_.clear();
    }
    if (progressed && !progressed_) {
        progressed_ = true;
        changed_.notify_all();
    }
}

void StderrTail::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

Opening StderrTail::wait_opening(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return progressed_ || closed_; });
    if (progressed_) return Opening::opened;
    return closed_ ? Opening::ended : Opening::waiting;
}

std::string StderrTail::text() const {
    std::string kept;
    {
        std::lock_guard lock(mutex_);
        std::string all = data_;
        if (!is_progress(partial_)) all += partial_;
        kept = all.size() > kLimit ? all.substr(all.size() - kLimit) : all;
        if (all.size() > kLimit) {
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
    // "-stats" prints its progress whatever the log level: the first line says the
    // camera is open.
    std::vector<std::string> args{ffmpeg, "-hide_banner", "-loglevel", "error", "-stats"};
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

namespace {

// One MP4 box's header at `at`, in a box or file that ends at `end`.
struct BoxHeader {
    std::uint64_t size;    // the whole box, header included
    std::uint64_t header;  // 8, or 16 with a 64-bit size
    std::string type;
};

std::optional<BoxHeader> read_box_header(std::ifstream& in, std::uint64_t at, std::uint64_t end) {
    std::array<unsigned char, 16> head{};
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head.data()), 8)) return std::nullopt;
    std::uint64_t size =
        (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) | (std::uint64_t{head[2]} << 8) | head[3];
    std::uint64_t header = 8;
    if (size == 1) {
        if (!in.read(reinterpret_cast<char*>(head.data() + 8), 8)) return std::nullopt;
        size = 0;
        for (int i = 8; i < 16; ++i) size = (size << 8) | head[static_cast<size_t>(i)];
        header = 16;
    } else if (size == 0) {
        size = end - at;  // runs to the end
    }
    std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (size < header || size > end - at) return std::nullopt;
    return BoxHeader{size, header, std::move(type)};
}

}  // namespace

std::optional<bool> mp4_holds_samples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::uint64_t size = file_size_or_zero(path);
    std::uint64_t at = 0;
    bool any_box = false;
    while (at + 8 <= size) {
        const auto box = read_box_header(in, at, size);
        // A file of other bytes reads as boxes of unprintable types.
        if (!box || !std::ranges::all_of(box->type, [](char c) { return c >= ' ' && c <= '~'; })) return std::nullopt;
        any_box = true;
        if (box->type == "moof" || (box->type == "mdat" && box->size > box->header)) return true;
        at += box->size;
    }
    if (!any_box || at != size) return std::nullopt;
    return false;
}

std::optional<std::string> mp4_first_sample_entry(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The first box of `type` within [from, to): where its content begins and where it ends.
    const auto find_box = [&](std::uint64_t from,
                              std::uint64_t to,
                              std::string_view type) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        while (from + 8 <= to) {
            const auto box = read_box_header(in, from, to);
            if (!box) return std::nullopt;
            if (box->type == type) return std::pair{from + box->header, from + box->size};
            from += box->size;
        }
        return std::nullopt;
    };
    std::pair<std::uint64_t, std::uint64_t> at{0, file_size_or_zero(path)};
    for (const std::string_view type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
        const auto inner = find_box(at.first, at.second, type);
        if (!inner) return std::nullopt;
        at = *inner;
    }
    // The sample descriptions: version and flags, their count, then the first
    // one's size and type.
    std::array<char, 4> type{};
    if (at.first + 16 > at.second) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(at.first + 12));
    if (!in.read(type.data(), 4)) return std::nullopt;
    std::string name(type.data(), type.size());
    if (!std::ranges::all_of(name, [](char c) { return c >= ' ' && c <= '~'; })) return std::nullopt;
    return name;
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
