/*
 * Defines what the page learns about stored captures: recent-media entries, the details of a
 * single file, its thumbnail and the folders in use. Each struct is plain data with a json_record
 * overload that maps its members to JSON keys. Facts that may be unknown, such as picture size or
 * duration, are std::optional, so a missing value is never confused with zero.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"

namespace tarnivell::contracts {

// One entry of the recent-media list (results and the state file).
struct MediaItem {
    std::string path;
    std::string media_type;  // "image" or "video"
    // Convert to a number before ordering by time: compared as text, "999" sorts after "1000".
    std::string created_at;  // epoch milliseconds as decimal text
    std::optional<std::string> source_bucket;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    // Fractions are kept, so 2.5 s stays 2.5, unlike the whole seconds of a recording's result.
    std::optional<double> duration_sec;
    std::optional<std::string> thumbnail_path;

    // Durations are compared exactly, so two items whose seconds differ by a rounding step are
    // unequal.
    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

constexpr auto json_record(std::type_identity<MediaItem>) {
    using R = MediaItem;
    // These keys also name the fields in the state file, so renaming one affects entries already
    // saved as well as the page.
    return json::record("MediaItem",
                        json::required("path", &R::path),
                        json::required("mediaType", &R::media_type),
                        json::required("createdAt", &R::created_at),
                        json::optional("sourceBucket", &R::source_bucket),
                        json::optional("width", &R::width),
                        json::optional("height", &R::height),
                        json::optional("durationSec", &R::duration_sec),
                        json::optional("thumbnailPath", &R::thumbnail_path));
}

// The details of one media file.
struct MediaFileInfo {
    std::string path;
    std::string file_name;
    std::string directory_path;
    std::optional<std::string> extension;
    // 64 bits wide, so videos larger than 4 GiB keep their true size.
    std::uint64_t file_size_bytes = 0;
    std::optional<std::string> kind;
    std::optional<std::string> created_at;
    std::optional<std::string> modified_at;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> duration_sec;
    // An empty optional and an empty list are separate states: the first says nothing about
    // codecs, the second says there are none. They compare unequal and need separate tests.
    std::optional<std::vector<std::string>> codecs;
    std::optional<std::string> color_profile;

    friend bool operator==(const MediaFileInfo&, const MediaFileInfo&) = default;
};

constexpr auto json_record(std::type_identity<MediaFileInfo>) {
    using R = MediaFileInfo;
    return json::record("MediaFileInfo",
                        json::required("path", &R::path),
                        json::required("fileName", &R::file_name),
                        json::required("directoryPath", &R::directory_path),
                        json::optional("extension", &R::extension),
                        json::required("fileSizeBytes", &R::file_size_bytes),
                        json::optional("kind", &R::kind),
                        json::optional("createdAt", &R::created_at),
                        json::optional("modifiedAt", &R::modified_at),
                        json::optional("width", &R::width),
                        json::optional("height", &R::height),
                        json::optional("durationSec", &R::duration_sec),
                        json::optional("codecs", &R::codecs),
                        json::optional("colorProfile", &R::color_profile));
}

// A picture standing for a media file, as a data URL.
struct MediaThumbnail {
    // A data URL carries the media type and the content in one string, so the page can show the
    // picture without opening a file.
    std::string data_url;

    friend bool operator==(const MediaThumbnail&, const MediaThumbnail&) = default;
};

constexpr auto json_record(std::type_identity<MediaThumbnail>) {
    using R = MediaThumbnail;
    return json::record("MediaThumbnail", json::required("dataUrl", &R::data_url));
}

// Where captures go.
struct MediaDirectoryState {
    // Plain text, not an enum, so the compiler does not catch a misspelt mode.
    std::string mode;
    std::string active_path;
    std::string default_path;
    // The only path here that can be absent; active_path and default_path are required, so a
    // reader needs no fallback for a missing key there.
    std::optional<std::string> selected_path;

    friend bool operator==(const MediaDirectoryState&, const MediaDirectoryState&) = default;
};

constexpr auto json_record(std::type_identity<MediaDirectoryState>) {
    using R = MediaDirectoryState;
    return json::record("MediaDirectoryState",
                        json::required("mode", &R::mode),
                        json::required("activePath", &R::active_path),
                        json::required("defaultPath", &R::default_path),
                        json::optional("selectedPath", &R::selected_path));
}

}  // namespace tarnivell::contracts
