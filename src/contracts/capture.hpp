/*
 * Defines the values exchanged with the page when it takes snapshots or records, and the JSON
 * shape of each. Every struct is paired with a json_record overload, selected by its
 * std::type_identity argument, that ties JSON keys to members. The recording state has
 * json_variants instead, because it is a single word and not an object. A new member reaches the
 * JSON only once it is also listed in the matching json_record.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/record.hpp"

namespace tarnivell::contracts {

// Argument `options` of take_snapshot.
struct SnapshotOptions {
    // Empty when the page names no format, which is a different state from an empty string.
    std::optional<std::string> format;

    friend bool operator==(const SnapshotOptions&, const SnapshotOptions&) = default;
};

constexpr auto json_record(std::type_identity<SnapshotOptions>) {
    using R = SnapshotOptions;
    return json::record("SnapshotOptions", json::optional("format", &R::format));
}

// A frame taken by the page (argument `browserCapture` of take_snapshot).
struct BrowserSnapshotCapture {
    // Base64 text is a third larger than the bytes it stands for: a picture of 3,000,000 bytes
    // arrives as 4,000,000 characters.
    std::string data_base64;
    // Width and height are optional independently, so one can be present without the other; code
    // that needs a size has to test both.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;

    friend bool operator==(const BrowserSnapshotCapture&, const BrowserSnapshotCapture&) = default;
};

constexpr auto json_record(std::type_identity<BrowserSnapshotCapture>) {
    using R = BrowserSnapshotCapture;
    // The camelCase keys are what the page sees. A C++ member can be renamed freely, but changing
    // a key breaks the exchange with the page.
    return json::record("BrowserSnapshotCapture",
                        json::required("dataBase64", &R::data_base64),
                        json::optional("width", &R::width),
                        json::optional("height", &R::height));
}

// A stored snapshot.
struct SnapshotResult {
    std::string path;
    std::string format;
    std::string saved_at;
    // Empty when the snapshot has no thumbnail; the other three members are required keys.
    std::optional<std::string> thumbnail_path;

    friend bool operator==(const SnapshotResult&, const SnapshotResult&) = default;
};

constexpr auto json_record(std::type_identity<SnapshotResult>) {
    using R = SnapshotResult;
    return json::record("SnapshotResult",
                        json::required("path", &R::path),
                        json::required("format", &R::format),
                        json::required("savedAt", &R::saved_at),
                        json::optional("thumbnailPath", &R::thumbnail_path));
}

// Argument `options` of start_recording; the hint is read, then ignored.
struct RecordingOptions {
    std::optional<std::string> file_name_hint;

    friend bool operator==(const RecordingOptions&, const RecordingOptions&) = default;
};

constexpr auto json_record(std::type_identity<RecordingOptions>) {
    using R = RecordingOptions;
    return json::record("RecordingOptions", json::optional("fileNameHint", &R::file_name_hint));
}

// A started recording.
struct RecordingHandle {
    std::string recording_id;
    std::string session_id;

    friend bool operator==(const RecordingHandle&, const RecordingHandle&) = default;
};

constexpr auto json_record(std::type_identity<RecordingHandle>) {
    using R = RecordingHandle;
    return json::record("RecordingHandle",
                        json::required("recordingId", &R::recording_id),
                        json::required("sessionId", &R::session_id));
}

// A recording made by the page (argument `browserCapture` of stop_recording).
struct BrowserRecordingCapture {
    std::string data_base64;
    std::string mime_type;
    // Whole seconds only, so a clip of 2.5 s cannot be given exactly. The 0 is for values built in
    // C++, as the JSON key is required.
    std::uint64_t duration_sec = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> poster_base64;

    friend bool operator==(const BrowserRecordingCapture&, const BrowserRecordingCapture&) = default;
};

constexpr auto json_record(std::type_identity<BrowserRecordingCapture>) {
    using R = BrowserRecordingCapture;
    return json::record("BrowserRecordingCapture",
                        json::required("dataBase64", &R::data_base64),
                        json::required("mimeType", &R::mime_type),
                        json::required("durationSec", &R::duration_sec),
                        json::optional("width", &R::width),
                        json::optional("height", &R::height),
                        json::optional("posterBase64", &R::poster_base64));
}

// A finished recording.
struct RecordingResult {
    std::string path;
    std::uint64_t duration_sec = 0;
    // Starts as true, so code that reports a recording left unfinished must set it to false
    // itself.
    bool finalized = true;
    std::optional<std::string> thumbnail_path;

    friend bool operator==(const RecordingResult&, const RecordingResult&) = default;
};

constexpr auto json_record(std::type_identity<RecordingResult>) {
    using R = RecordingResult;
    return json::record("RecordingResult",
                        json::required("path", &R::path),
                        json::required("durationSec", &R::duration_sec),
                        json::required("finalized", &R::finalized),
                        json::optional("thumbnailPath", &R::thumbnail_path));
}

// The state of one recording, written as a bare JSON string.
enum class RecordingStatus { idle, starting, recording, stopping, failed };

// The argument only selects the overload; its value is not used. A new state needs its own entry
// here and a larger array size: a sixth entry with the size still 5 does not compile, but a state
// left out of the table compiles without complaint.
constexpr std::array<json::Variant<RecordingStatus>, 5> json_variants(RecordingStatus) {
    // The outer braces open the std::array, the next pair its inner array, and the innermost pairs
    // each hold one word and its state.
    return {{{"idle", RecordingStatus::idle},
             {"starting", RecordingStatus::starting},
             {"recording", RecordingStatus::recording},
             {"stopping", RecordingStatus::stopping},
             {"failed", RecordingStatus::failed}}};
}

}  // namespace tarnivell::contracts
