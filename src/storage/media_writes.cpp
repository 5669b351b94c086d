/*
 * Puts captures into the media folder: snapshots are written from memory, recordings are moved in
 * from a finished source file. StorageService hands the recording work to a RecordingStore built
 * for each call. A recording gets its destination, is moved to the first free name, and is then
 * tagged, measured and given a poster; a page recording may first be rewritten with an index. That
 * order matters, because the rewrite replaces the file that the later steps read or tag. Adding
 * the result to the recent media list is left to the caller.
 */
#include "storage/storage_service.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "platform/media_tools.hpp"
#include "platform/process.hpp"
#include "storage/fs_ops.hpp"
#include "storage/media_files.hpp"
#include "storage/text.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/time.hpp"

// Media files: snapshots and recordings written into the media folder.
namespace tarnivell::storage {

using contracts::MediaItem;
using contracts::RecordingResult;
using contracts::SnapshotResult;

// The file name takes the current time, while created_at goes unchanged into the tag and the
// result. The tag also keeps bucket and format as the caller gave them, whereas the folder and the
// extension use their normalised forms.
Result<SnapshotResult> StorageService::materialize_snapshot_bytes(const std::string& bucket, const std::string& format,
                                                                  std::string created_at,
                                                                  std::span<const std::uint8_t> bytes) {
    const std::string extension = snapshot_extension(format);
    const std::string folder = fs::join(active_media_directory(), normalized_media_bucket(bucket));
    // "_" stands in for a file name, so that the bucket folder itself counts as the parent and is
    // created.
    if (auto prepared = ensure_parent_dir(fs::join(folder, "_")); !prepared) return std::unexpected(prepared.error());
    std::string path;
    if (const int err = write_new_media_file(folder, extension, bytes, path); err != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to write the captured snapshot file. " + fs::os_error_text(err));
    }
    attach_file_metadata(path, "snapshot", bucket, created_at, format);
    return SnapshotResult{text::lossy_utf8(path), extension, std::move(created_at), std::nullopt};
}

// Tries the folder by really creating a file in it, since permission bits alone do not reveal a
// read-only mount or a full disk. The bucket folder is created on the way and stays; the probe
// file is removed at once.
Status StorageService::check_recording_folder(const std::string& bucket) const {
    const std::string folder = fs::join(active_media_directory(), normalized_media_bucket(bucket));
    int err = fs::has_nul(folder) ? EINVAL : fs::create_directories(folder);
    if (err == 0) {
        // mkostemp replaces the six X in place, so the string has to be writable and must end with
        // them.
        std::string probe = fs::join(folder, ".tarnivell-write-check-XXXXXX");
        const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (fd < 0) {
            // Taken at once, before another call can overwrite errno.
            err = errno;
        } else {
            ::unlink(probe.c_str());
            ::close(fd);
        }
    }
    if (err == 0) return {};
    return fail(codes::RECORDING_START_FAILED,
                fmt::format("The media folder cannot be written. {}", fs::os_error_text(err)));
}

// Built anew for each call, so a change of the media directory takes effect with the next
// recording.
RecordingStore StorageService::recording_store() const {
    return RecordingStore(active_media_directory(), ffmpeg_, deps_.media_tools);
}

Result<RecordingResult> StorageService::materialize_recording_file(const std::string& bucket,
                                                                   const std::string& mime_type,
                                                                   const std::string& source,
                                                                   std::uint64_t duration_sec, NamedAt named_at,
                                                                   RecordingFacts* facts) {
    return recording_store().materialize_recording_file(bucket, mime_type, source, duration_sec, named_at, facts);
}

Result<RecordingResult> StorageService::materialize_page_recording_file(
    const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
    const std::optional<std::string>& poster_source, NamedAt named_at, RecordingFacts* facts, bool indexed) {
    return recording_store().materialize_page_recording_file(
        bucket, mime_type, source, duration_sec, poster_source, named_at, facts, indexed);
}

// Compares the text exactly, so the path has to be in the form in which the item was added. The
// list is bounded, and false can also mean that newer items have pushed this one out.
bool StorageService::lists_media(const std::string& path) const {
    return std::any_of(state_.recent_media.begin(), state_.recent_media.end(), [&](const MediaItem& item) {
        return item.path == path;
    });
}

// The steps after the move of a page recording. With indexed set, the file is neither rewritten
// nor measured, and the caller's facts stay as they are.
Result<RecordingResult> RecordingStore::finish_page_recording(const std::string& path, const std::string& bucket,
                                                              const std::string& mime_type, std::uint64_t duration_sec,
                                                              std::optional<std::span<const std::uint8_t>> poster,
                                                              RecordingFacts* facts, bool indexed) const {
    // Has to run before the tag is set and the facts are read: it puts another file in this one's
    // place, and an extended attribute belongs to the file, not to its name.
    if (!indexed && normalized_recording_extension(mime_type) == "webm") rewrite_with_index(path);
    attach_file_metadata(path, "recording", bucket, util::now_millis_string(), mime_type);
    if (!indexed && facts != nullptr) *facts = recording_facts(path);
    std::optional<std::string> thumbnail;
    if (poster) {
        const std::string poster_path = poster_path_for(path);
        // A poster supplied by the page is part of the request, so failing to store it is an
        // error, while a poster that cannot be generated merely leaves the thumbnail empty. The
        // recording itself remains at path in both cases.
        if (const int perr = fs::write_file_replacing(poster_path, *poster); perr != 0) {
            return fail(codes::RECORDING_WRITE_FAILED,
                        "Unable to write the recording poster image to disk. " + fs::os_error_text(perr));
        }
        thumbnail = text::lossy_utf8(poster_path);
    } else {
        // No poster from the page (a recording kept at exit or after a crash): made as for RTSP.
        thumbnail = make_poster(path);
    }
    return RecordingResult{text::lossy_utf8(path), duration_sec, true, std::move(thumbnail)};
}

namespace {

// Moves source to the first free name of the sequence without replacing
// anything: rename with RENAME_NOREPLACE (or a hard link where the file
// system lacks it); EXDEV and other refusals are answered by a copy into an
// exclusively created file. Returns 0 or the errno of the failing step.
int move_into_place(const std::string& source, const std::string& folder, const std::string& stem,
                    const std::string& extension, std::string& target) {
    if (fs::has_nul(source)) return EINVAL;
    int err = 0;
    // Stays set once a rename has been refused, so that later names go straight to the copy.
    // Example: a.webm exists and is skipped, the rename to a-2.webm gives EXDEV, and the copy goes
    // to a-2.webm; if that name has just been taken, a-3.webm is tried by copying only.
    bool copy = false;
    for (unsigned long long n = 1;; n = n < 2 ? 2 : n + 1) {
        target = media_path_candidate(folder, stem, extension, n);
        if (fs::has_nul(target)) return EINVAL;
        // Skips names known to be taken; the rename, link or copy below still refuses one that is
        // taken after this check.
        if (fs::metadata_readable(target)) continue;
        if (!copy) {
            // The rename swaps the name in a single step, so the target never shows a partly moved
            // recording.
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
            err = errno;
            // The answers of a file system that does not know the flag and of a kernel without the
            // call.
            if (err == EINVAL || err == ENOSYS) {
                // No RENAME_NOREPLACE here: a hard link cannot replace anything either.
                if (::link(source.c_str(), target.c_str()) == 0) {
                    ::unlink(source.c_str());
                    return 0;
                }
                // From here err describes the link attempt: EEXIST moves on to the next name,
                // while a file system without hard links leads to the copy.
                err = errno;
            }
            if (err == EEXIST) continue;
            copy = true;  // another volume, or any other refusal: copy instead
        }
        // The copy goes into an exclusively created file.
        err = fs::copy_to_new_file(source, target);
        // Another process took the name after the check. The source is still untouched, so the
        // next name can be tried.
        if (err == EEXIST) continue;
        if (err != 0) return err;
        break;
    }
    if (::unlink(source.c_str()) != 0) return errno;
    return 0;
}

// The recording flushed, moved, and its new name flushed: the recording's note
// goes after this, and must not reach the disk before the file does.
int move_into_place_durably(const std::string& source, const std::string& folder, const std::string& stem,
                            const std::string& extension, std::string& target) {
    // Flushed before the rename, so that the new name cannot reach the disk ahead of the data. A
    // source that cannot be opened is passed over here, because the move that follows reports the
    // error.
    if (const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (const int err = move_into_place(source, folder, stem, extension, target); err != 0) return err;
    // The file is in its place by now; a folder that cannot be flushed is no
    // reason to take it for unstored.
    if (const int err = fs::sync_folder(folder); err != 0) {
        log::write(fmt::format("[storage] media folder not flushed {} {}",
                               log::kv("path", text::lossy_utf8(folder)),
                               log::kv("error", fs::os_error_text(err))));
    }
    return 0;
}

}  // namespace

// Only works out the parts and touches no file. A given named_at replaces the clock, so a
// recording stored late can still carry an earlier time. Callers unpack the result by position, so
// the order of folder, stem and extension must stay.
RecordingStore::Destination RecordingStore::destination(const std::string& bucket, const std::string& mime_type,
                                                        NamedAt named_at) const {
    return Destination{fs::join(media_directory_, normalized_media_bucket(bucket)),
                       named_at ? media_file_stamp_at(*named_at) : media_file_stamp(),
                       normalized_recording_extension(mime_type)};
}

// Reuses a poster already lying beside the recording. An empty file or a folder under that name
// does not count, and a new poster is attempted instead.
std::optional<std::string> RecordingStore::poster_of_stored(const std::string& path) const {
    const std::string poster = poster_path_for(path);
    struct stat st{};
    if (::stat(poster.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return text::lossy_utf8(poster);
    return make_poster(path);
}

// The shared first half of both materialize functions; failure is the opening of the message for a
// failed move. After success the source name is normally gone, so an error in a later step does
// not mean that the recording can be fetched from there again.
Result<std::string> RecordingStore::move_recording_into_bucket(const std::string& bucket, const std::string& mime_type,
                                                               const std::string& source, const std::string& failure,
                                                               NamedAt named_at) const {
    const auto [folder, stem, extension] = destination(bucket, mime_type, named_at);
    if (auto prepared = ensure_parent_dir(fs::join(folder, "_")); !prepared) return std::unexpected(prepared.error());
    std::string target;
    if (const int err = move_into_place_durably(source, folder, stem, extension, target); err != 0) {
        return fail(codes::RECORDING_WRITE_FAILED, failure + fs::os_error_text(err));
    }
    // The recording's private file is the user's own; in the media folder it
    // can be read as a snapshot can.
    ::chmod(target.c_str(), fs::new_file_mode());
    // The path as the file system knows it. The lossy UTF-8 form is only for results and logs,
    // since it may not open the file.
    return target;
}

// Unlike a page recording, this one is not rewritten with an index. A missing poster leaves the
// thumbnail empty and the result is still a success.
Result<RecordingResult> RecordingStore::materialize_recording_file(const std::string& bucket,
                                                                   const std::string& mime_type,
                                                                   const std::string& source,
                                                                   std::uint64_t duration_sec, NamedAt named_at,
                                                                   RecordingFacts* facts) const {
    auto moved =
        move_recording_into_bucket(bucket, mime_type, source, "Unable to finalize the RTSP recording file. ", named_at);
    if (!moved) return std::unexpected(moved.error());
    const std::string& target = *moved;
    attach_file_metadata(target, "recording", bucket, util::now_millis_string(), mime_type);
    if (facts != nullptr) *facts = recording_facts(target);
    std::optional<std::string> poster = make_poster(target);
    return RecordingResult{text::lossy_utf8(target), duration_sec, true, std::move(poster)};
}

Result<RecordingResult> RecordingStore::materialize_page_recording_file(
    const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
    const std::optional<std::string>& poster_source, NamedAt named_at, RecordingFacts* facts, bool indexed) const {
    auto moved =
        move_recording_into_bucket(bucket, mime_type, source, "Unable to write the recording file to disk. ", named_at);
    if (!moved) return std::unexpected(moved.error());
    const std::string& target = *moved;
    // Without a poster from the page, one frame of the stored video is used.
    if (!poster_source)
        return finish_page_recording(target, bucket, mime_type, duration_sec, std::nullopt, facts, indexed);
    std::string poster;
    if (const int err = fs::read_file(*poster_source, poster); err != 0) {
        return fail(codes::RECORDING_WRITE_FAILED,
                    "Unable to write the recording poster image to disk. " + fs::os_error_text(err));
    }
    // The span only views the poster string, which has to outlive this call.
    auto stored = finish_page_recording(target,
                                        bucket,
                                        mime_type,
                                        duration_sec,
                                        std::span(reinterpret_cast<const std::uint8_t*>(poster.data()), poster.size()),
                                        facts,
                                        indexed);
    // Removed only after everything has been stored, so a failed attempt leaves the poster source
    // in place.
    if (stored) ::unlink(poster_source->c_str());
    return stored;
}

RecordingFacts RecordingStore::recording_facts(const std::string& path) const {
    // Without media tools the facts keep their defaults, and that is not an error.
    if (!media_tools_) return {};
    return StorageService::facts_from_metadata(media_tools_->metadata(path));
}

// Uses nothing but the report, whose keys are macOS Spotlight attribute names. A key that is
// absent is handed to the parser as empty text.
RecordingFacts StorageService::facts_from_metadata(const std::map<std::string, std::string>& report) {
    RecordingFacts facts;
    auto value = [&](const char* key) {
        auto it = report.find(key);
        return it == report.end() ? std::string_view() : std::string_view(it->second);
    };
    facts.width = util::parse_u32(value("kMDItemPixelWidth"));
    facts.height = util::parse_u32(value("kMDItemPixelHeight"));
    // Negative values and NaN fail this comparison, and infinity is stopped by the next line. A
    // length of 0 is kept, while -1 leaves duration_sec unset.
    if (auto seconds = util::parse_double(value("kMDItemDurationSeconds")); seconds && *seconds >= 0) {
        if (std::isfinite(*seconds)) facts.duration_sec = seconds;
    }
    return facts;
}

// An improvement, not a requirement: without ffmpeg, or when the copy fails, the recording stays
// as it was. The atomic replacement means that a reader finds either the old file or the complete
// new one.
void RecordingStore::rewrite_with_index(const std::string& path) const {
    const auto copy = webm_copy_with_index(find_ffmpeg(), path);
    if (!copy) return;
    if (const int err = fs::replace_file_atomically(path, fs::WrittenFile{*copy}); err != 0) {
        log::write(fmt::format("[storage] recording index not rewritten {} {}",
                               log::kv("path", text::lossy_utf8(path)),
                               log::kv("error", fs::os_error_text(err))));
    }
}

// Returns the path of a finished temporary file, which then belongs to the caller, who has to move
// it into place or delete it. The recording itself is only read. The streams are copied without
// re-encoding, so the picture and sound data stay as they are.
std::optional<std::string> webm_copy_with_index(const std::optional<std::string>& ffmpeg, const std::string& path,
                                                std::optional<double> cut_to_sec) {
    if (!ffmpeg) return std::nullopt;
    // In the recording's own folder, so that a later replacement stays on one file system. For
    // /m/a.webm the name has the form /m/.a.webm.rewrite-XXXXXX, with the X replaced.
    std::string tmpl = fs::join(fs::parent_of(path), "." + fs::file_name_of(path) + ".rewrite-XXXXXX");
    // The file is created only to reserve the name. ffmpeg opens it by path, which is why the
    // descriptor is closed at once and the command needs -y to overwrite it.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const std::string input = platform::ffmpeg_file_input(path);
    const std::string output = platform::ffmpeg_file_input(tmpl);
    // Cut at the recording's longest length: the page may have stopped it late.
    const std::string cut = cut_to_sec ? fmt::format("{:.3f}", *cut_to_sec) : std::string();
    // -f webm is required because the temporary name has no extension from which ffmpeg could tell
    // the format. -t stands after the input and so limits the output: 12.5 seconds is passed as
    // 12.500.
    auto command =
        cut_to_sec
            ? platform::ffmpeg_command(*ffmpeg,
                                       {"-y", "-i", input, "-t", cut, "-map", "0", "-c", "copy", "-f", "webm", output})
            : platform::ffmpeg_command(*ffmpeg, {"-y", "-i", input, "-map", "0", "-c", "copy", "-f", "webm", output});
    auto result = platform::run(command, platform::RunOptions{std::nullopt, std::chrono::minutes(2), {}});
    struct stat original{};
    struct stat rewritten{};
    // Evaluated from left to right, so the files are looked at only after a successful run. An
    // empty output counts as a failure even when ffmpeg reports success.
    const bool made = result && result->success() && ::stat(tmpl.c_str(), &rewritten) == 0 && rewritten.st_size > 0 &&
                      ::stat(path.c_str(), &original) == 0;
    // mkostemp creates files readable by the owner alone. Copying the mode keeps the recording as
    // accessible after the replacement as before; if that fails, the copy is thrown away.
    if (made && ::chmod(tmpl.c_str(), original.st_mode & 07777) == 0) return tmpl;
    ::unlink(tmpl.c_str());
    log::write(
        fmt::format("[storage] recording kept as received {} {}",
                    log::kv("path", text::lossy_utf8(path)),
                    log::kv("stderr", result ? util::program_text(result->stderr_bytes) : result.error().message)));
    return std::nullopt;
}

std::optional<std::string> RecordingStore::make_poster(const std::string& target) const {
    const std::optional<std::string> ffmpeg = find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    const std::string poster = poster_path_for(target);
    // -y replaces an older poster of the same name. Both paths go through tool_path_argument, so a
    // leading hyphen is not read as an option.
    auto result = platform::run(platform::ffmpeg_command(
        *ffmpeg, {"-y", "-i", tool_path_argument(target), "-frames:v", "1", "-q:v", "4", tool_path_argument(poster)}));
    if (!result) return std::nullopt;
    struct stat st{};
    // A successful exit is not enough, since ffmpeg can end that way without having written a
    // frame.
    if (result->status.success() && !result->timed_out && ::stat(poster.c_str(), &st) == 0 && st.st_size > 0) {
        return text::lossy_utf8(poster);
    }
    // The remains are deleted below, because poster_of_stored would take any non-empty leftover
    // for a finished poster.
    log::write(fmt::format("[storage] recording poster generation skipped {} {}",
                           log::kv("path", text::lossy_utf8(target)),
                           log::kv("stderr", util::program_text(result->stderr_bytes))));
    ::unlink(poster.c_str());
    return std::nullopt;
}

}  // namespace tarnivell::storage
