/*
 * Appends the bytes a page hands over to its recording's file and, at the stop, turns the live
 * entry into a StoppedRecording. The entry's data_bytes says how much of the file counts: a write
 * starts at that offset, and the count moves only once the write has succeeded, so the page can
 * send a refused piece again. Pieces must come in order, each starting where the last accepted one
 * ended. After the stop the entry is of another kind: more data is refused, while a repeated stop
 * gets the first one's answer.
 */
#include "recorder/recorder_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/log.hpp"

// A page recording's data, handed over while it records and with its stop.
namespace tarnivell::recorder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriteFailed = codes::RECORDING_WRITE_FAILED;

// Appends to the file, or leaves it at its former size. Returns 0 or the errno.
int append_or_restore(const fs::path& path, std::uint64_t size_before, std::span<const std::uint8_t> bytes) {
    // An empty piece changes nothing in a file that already has data. With size_before 0 the call
    // goes on, so that the file exists and is empty afterwards.
    if (bytes.empty() && size_before > 0) return 0;
    // No O_TRUNC here: the first size_before bytes must stay. O_NOFOLLOW makes the open fail if
    // the name is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = 0;
    if (::lseek(fd, static_cast<off_t>(size_before), SEEK_SET) < 0) err = errno;
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from `done`; a write broken off
    // by a signal is simply repeated.
    while (err == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            err = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    // Both branches set the length. With 100 bytes before and a piece of 20, success leaves
    // exactly 120, which also drops any longer remains of an earlier try; an error goes back to
    // 100.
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
    auto it = sessions_.find(recording_id);
    if (it == sessions_.end()) return fail(kWriteFailed, "The requested recording session does not exist.");
    auto* rec = std::get_if<BrowserRecording>(&it->second.kind);
    if (rec == nullptr) return fail(kWriteFailed, "The requested recording session is not a browser recording.");
    // After pieces of 4096 and 1000 bytes only offset 5096 is accepted. A piece sent twice or one
    // that skips ahead would otherwise damage the file unnoticed.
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
        // A failed note is only logged: the bytes are already written and counted, and an error
        // here would make the page send them again, at an offset that no longer fits.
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
    auto it = sessions_.find(recording_id);
    if (it == sessions_.end()) return fail(kWriteFailed, "The requested recording session does not exist.");
    if (auto* done = std::get_if<StoppedRecording>(&it->second.kind)) return *done;
    auto* rec = std::get_if<BrowserRecording>(&it->second.kind);
    if (rec == nullptr) return fail(kWriteFailed, "The requested recording session is not a browser recording.");
    auto dir = recordings_dir();
    if (!dir) return fail(kWriteFailed, "Unable to write the recording file to disk. " + dir.error().message);
    // The tail is written at data_bytes, but the count is left as it was, so a stop that fails
    // further down can be repeated with the same tail.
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
    // The duration is the one after the cut: 75 seconds with a limit of 60 are reported as 60. The
    // file itself is still uncut, which is why cut_to_sec goes along.
    StoppedRecording stopped{.file = rec->data_path,
                             .mime_type = stop.mime_type,
                             .duration_sec = cut_seconds(stop.duration_sec, it->second.max_duration_sec),
                             .made_by_page = true,
                             .width = stop.width,
                             .height = stop.height,
                             .poster = poster,
                             .started_at_ms = it->second.started_at_ms,
                             .needs_final_copy = false,
                             .cut_to_sec = it->second.max_duration_sec};
    // This assignment destroys the BrowserRecording that `rec` points to; nothing may use `rec`
    // from here on.
    it->second.kind = stopped;
    statuses_.insert_or_assign(recording_id, contracts::RecordingStatus::stopping);
    (void)write_note_of(recording_id, it->second);
    return stopped;
}

}  // namespace tarnivell::recorder
