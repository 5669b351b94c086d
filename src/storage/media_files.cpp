/*
 * Turns a capture into a named, tagged file on disk. A bucket name becomes one folder below the
 * media directory, a time stamp becomes the stem, and a counter is appended until the name is
 * free. write_new_media_file runs that chain for bytes held in memory, while recordings use the
 * same naming helpers and move their file in themselves. The functions share no state: whether a
 * name is free is asked of the file system on each attempt, and exclusive creation settles it.
 */
#include "storage/media_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/xattr.hpp"
#include "storage/fs_ops.hpp"
#include "storage/text.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tarnivell::storage {

// Works byte by byte and keeps the length: "Door: a/b" becomes "Door- a-b". Multi-byte UTF-8
// characters pass unharmed, because their bytes are all above the ASCII range tested here. A NUL
// byte also passes, which is why the functions that create files check for one.
std::string sanitize_bucket_chars(std::string_view input) {
    std::string out(input);
    for (char& c : out) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|': c = '-'; break;
            default: break;
        }
    }
    return out;
}

std::string normalized_media_bucket(std::string_view bucket) {
    std::string name = text::trim(sanitize_bucket_chars(text::trim(bucket)));
    // With slashes already turned into hyphens, "." and ".." are the only names left that would
    // not lead to a subfolder of the media directory. "../x" has become "..-x" by now, an ordinary
    // name.
    if (name.empty() || name == "." || name == "..") return "Camera";
    return name;
}

std::string not_listed_text(std::string_view what) {
    return fmt::format("The {} is in the media folder, but the list of recent media could not be saved. ", what);
}

std::string millis_text(std::chrono::system_clock::time_point now) {
    return commands::system_time_to_millis_string(now).value_or("0");
}

std::string media_file_stamp_at(std::chrono::system_clock::time_point now, bool use_local_time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // 25:59:59 in seconds, which is 93,599; the check below applies it in both directions.
    constexpr long kLargestOffset = 25L * 3600 + 59 * 60 + 59;
    bool have = false;
    if (use_local_time && ::localtime_r(&seconds, &tm) != nullptr && tm.tm_gmtoff <= kLargestOffset &&
        tm.tm_gmtoff >= -kLargestOffset) {
        have = true;
    }
    // Overwrites whatever a rejected local conversion left in tm, so local and UTC fields are
    // never mixed.
    if (!have) have = ::gmtime_r(&seconds, &tm) != nullptr;
    if (have) {
        // tm_year counts from 1900; widening before the addition keeps an extreme year from
        // overflowing int.
        const long long year = static_cast<long long>(tm.tm_year) + 1900;
        // Outside this range the date falls through to the milliseconds. Within it, 7 March 2025
        // at 09:05:02 gives 250307090502.
        if (year >= 0 && year <= 9999) {
            return fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}",
                               year % 100,
                               tm.tm_mon + 1,
                               tm.tm_mday,
                               tm.tm_hour,
                               tm.tm_min,
                               tm.tm_sec);
        }
    }
    return millis_text(now);
}

std::string media_file_stamp() {
    return media_file_stamp_at(std::chrono::system_clock::now());
}

std::string media_path_candidate(const std::string& folder, const std::string& stem, const std::string& extension,
                                 unsigned long long n) {
    // 0 and 1 both mean the plain name, so no "-1" file appears in the sequence. The extension
    // comes without its dot.
    if (n < 2) return fs::join(folder, fmt::format("{}.{}", stem, extension));
    return fs::join(folder, fmt::format("{}-{}.{}", stem, n, extension));
}

// The answer holds only for the moment of the check: another process can take the name before the
// caller uses it. Where the file is to be created as well, create_unique_media_file closes that
// gap.
std::string build_unique_media_path(const std::string& folder, const std::string& stem, const std::string& extension) {
    unsigned long long n = 1;
    std::string path = media_path_candidate(folder, stem, extension, n);
    while (fs::metadata_readable(path)) {
        n = n < 2 ? 2 : n + 1;
        path = media_path_candidate(folder, stem, extension, n);
    }
    return path;
}

// The folder must exist already, since open creates no folders and its ENOENT would be returned.
// On success the caller owns out.fd and has to close it; on failure out is left as it was.
int create_unique_media_file(const std::string& folder, const std::string& stem, const std::string& extension,
                             CreatedMediaFile& out) {
    unsigned long long n = 1;
    for (;;) {
        std::string path = media_path_candidate(folder, stem, extension, n);
        // Advanced before the checks, so that both the continue below and a lost race go on to the
        // next name: 1, 2, 3 and so on.
        n = n < 2 ? 2 : n + 1;
        // c_str() would end at the NUL, and open would then create a file under a shortened name.
        if (fs::has_nul(path)) return EINVAL;
        if (fs::metadata_readable(path)) continue;
        // O_EXCL also refuses a dangling link, which stat reported as free.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.path = std::move(path);
            return 0;
        }
        // Only a taken name is worth another attempt. Errors such as a missing folder or a full
        // disk would meet the next name too, and the loop would not end.
        if (errno != EEXIST) return errno;
    }
}

int write_new_media_file(const std::string& folder, const std::string& extension, std::span<const std::uint8_t> bytes,
                         std::string& path, std::optional<std::chrono::system_clock::time_point> named_at) {
    CreatedMediaFile file;
    int err = create_unique_media_file(
        folder, named_at ? media_file_stamp_at(*named_at) : media_file_stamp(), extension, file);
    if (err != 0) return err;
    err = fs::write_all(file.fd, bytes);
    // close can report a write error that was held back until now. It counts only when the writing
    // went well, so that the first error is the one returned.
    if (::close(file.fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(file.path.c_str());
        return err;
    }
    path = std::move(file.path);
    return 0;
}

// Takes the path of a file, not of a folder. A caller that wants the folder itself prepared passes
// a placeholder name inside it, such as folder/_, which is not created.
Status ensure_parent_dir(const std::string& path) {
    const std::string parent = fs::parent_of(path);
    if (fs::has_nul(path)) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to prepare the target media directory. " + fs::os_error_text(EINVAL));
    }
    // A bare file name has no parent to create; it lies in the working directory.
    if (parent.empty()) return {};
    if (const int err = fs::create_directories(parent); err != 0) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to prepare the target media directory. " + fs::os_error_text(err));
    }
    return {};
}

// Searches for substrings, so parameters do no harm: "video/mp4;codecs=avc1" gives mp4. The order
// decides when several match, and an unknown or empty type ends as webm.
std::string normalized_recording_extension(std::string_view mime_type) {
    const std::string lowered = text::lower(mime_type);
    if (lowered.find("mp4") != std::string::npos) return "mp4";
    if (lowered.find("quicktime") != std::string::npos) return "mov";
    if (lowered.find("mov") != std::string::npos) return "mov";
    return "webm";
}

std::string snapshot_extension(std::string_view format) {
    return text::lower(format) == "png" ? "png" : "jpg";
}

std::string poster_path_for(const std::string& media_path) {
    const std::string name = fs::file_name_of(media_path);
    const std::size_t dot = name.rfind('.');
    // Cuts the name off by its length, which keeps the folder part with its trailing slash exactly
    // as given.
    const std::string prefix = media_path.substr(0, media_path.size() - name.size());
    // A name without a dot, or with only a leading one, has no extension to replace: ".clip"
    // becomes ".clip.poster.jpg".
    if (dot == std::string::npos || dot == 0) return prefix + name + ".poster.jpg";
    return prefix + name.substr(0, dot) + ".poster.jpg";
}

std::string capture_metadata_json(std::string_view capture_kind, std::string_view source_bucket,
                                  std::string_view created_at, std::string_view format) {
    std::string out = "{";
    const std::pair<std::string_view, std::string_view> members[] = {
        {"software", kCaptureSoftware},
        {"captureKind", capture_kind},
        {"sourceBucket", source_bucket},
        {"createdAt", created_at},
        {"format", format},
    };
    for (const auto& [key, value] : members) {
        // Only the opening brace is there before the first member, so a size above 1 means that a
        // comma is due.
        if (out.size() > 1) out += ',';
        json::append_quoted(out, key);
        out += ':';
        json::append_quoted(out, value);
    }
    return out + "}";
}

void attach_file_metadata(const std::string& path, std::string_view capture_kind, std::string_view source_bucket,
                          std::string_view created_at, std::string_view format) {
    const std::string value = capture_metadata_json(capture_kind, source_bucket, created_at, format);
    auto tagged = platform::set_extended_attribute(path, platform::kCaptureMetadataAttribute, value);
    if (!tagged) {
        log::write(fmt::format("[storage] unable to attach metadata xattr {} {}",
                               log::kv("path", text::lossy_utf8(path)),
                               log::kv("error", tagged.error().message)));
    }
}

std::string tool_path_argument(const std::string& path) {
    // "-a.webm" becomes "./-a.webm", the same file. An absolute path starts with a slash and stays
    // unchanged.
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

}  // namespace tarnivell::storage
