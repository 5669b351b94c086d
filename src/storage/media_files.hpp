#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contracts/app_error.hpp"
#include "util/version.hpp"

// Naming and tagging of captured media files.
namespace tarnivell::storage {

inline constexpr std::string_view kCaptureSoftware = "Tarnivell " TARNIVELL_VERSION;

// Replaces each of " * / : < > ? \ | by a hyphen; everything else stays.
std::string sanitize_bucket_chars(std::string_view text);

// The bucket's folder name: trimmed, sanitised, trimmed again; "Camera" when
// that leaves nothing, "." or "..".
std::string normalized_media_bucket(std::string_view bucket);

// Twelve digits of local time (yyMMddHHmmss); UTC when the local-time
// conversion fails or reports an implausible offset; the epoch milliseconds
// when the date cannot be written that way.
std::string media_file_stamp();
std::string media_file_stamp_at(std::chrono::system_clock::time_point now, bool use_local_time = true);

// The first of stem.ext, stem-2.ext, stem-3.ext, ... at which no metadata can
// be read. Nothing is created.
std::string build_unique_media_path(const std::string& folder, const std::string& stem, const std::string& extension);

// The n-th name of that sequence (n < 2: stem.ext; else stem-n.ext).
std::string media_path_candidate(const std::string& folder, const std::string& stem, const std::string& extension,
                                 unsigned long long n);

// A new file created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) at the first free
// name of the build_unique_media_path sequence, moving on to the next counter
// when a name is taken between the check and the creation.
struct CreatedMediaFile {
    int fd = -1;
    std::string path;
};
// Returns 0 and fills `out`, or the errno of the failed creation.
int create_unique_media_file(const std::string& folder, const std::string& stem, const std::string& extension,
                             CreatedMediaFile& out);

// Creates the next free media file `<stamp>[-n].<extension>` in folder (the
// stamp of `named_at`, else of now) and writes bytes into it. Returns 0 and fills `path`, or the errno of the failed
// step; a file that could not be written whole is removed again, so no torn capture is left.
int write_new_media_file(const std::string& folder, const std::string& extension, std::span<const std::uint8_t> bytes,
                         std::string& path,
                         std::optional<std::chrono::system_clock::time_point> named_at = std::nullopt);

// The media folder of a file: creates its parent with every missing folder.
[[nodiscard]] Status ensure_parent_dir(const std::string& path);

// "mp4", "mov" or "webm" from a MIME type.
std::string normalized_recording_extension(std::string_view mime_type);

// "png" for a format that lower-cases to exactly "png", else "jpg".
std::string snapshot_extension(std::string_view format);

// name.ext -> name.poster.jpg
std::string poster_path_for(const std::string& media_path);

// The compact JSON record the capture-metadata attribute holds.
std::string capture_metadata_json(std::string_view capture_kind, std::string_view source_bucket,
                                  std::string_view created_at, std::string_view format);

// Tags a capture with the metadata attribute; a failure is logged, never returned.
void attach_file_metadata(const std::string& path, std::string_view capture_kind, std::string_view source_bucket,
                          std::string_view created_at, std::string_view format);

// The start of the answer for a capture whose file is in place but whose
// recent-media entry could not be saved ("snapshot", "recording").
std::string not_listed_text(std::string_view what);

// Epoch milliseconds as decimal text, "0" before the epoch.
std::string millis_text(std::chrono::system_clock::time_point now);

// A path argument for a tool: a relative path that starts with "-" gets "./"
// so it cannot be taken for an option.
std::string tool_path_argument(const std::string& path);

}  // namespace tarnivell::storage
