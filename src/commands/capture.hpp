#pragma once

#include <filesystem>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/app_error.hpp"
#include "contracts/capture.hpp"

namespace tarnivell::commands {

struct AppState;

// The snapshot and recording commands: one service lock at a time.
[[nodiscard]] Result<contracts::SnapshotResult> take_snapshot(
    const std::string& session_id, const contracts::SnapshotOptions& options,
    const std::optional<contracts::BrowserSnapshotCapture>& browser_capture, AppState& state);
[[nodiscard]] Result<contracts::RecordingHandle> start_recording(const std::string& session_id,
                                                                 const contracts::RecordingOptions& options,
                                                                 AppState& state);
[[nodiscard]] Result<contracts::RecordingResult> stop_recording(
    const std::string& recording_id, const std::optional<contracts::BrowserRecordingCapture>& browser_capture,
    AppState& state);
[[nodiscard]] Result<contracts::RecordingStatus> get_recording_status(const std::string& recording_id, AppState& state);

// The most data one "recording:append" piece may carry. The page sends pieces
// of just under 512 KiB; eight times that leaves room for another sender while
// a piece stays a short write and a small text to hold.
inline constexpr std::size_t kMaxRecordingPieceBytes = std::size_t{4} * 1024 * 1024;

// The refusal of a piece larger than kMaxRecordingPieceBytes.
[[nodiscard]] AppError recording_piece_too_large();

// Data of a running page recording, handed over while it records (the
// bridge's "recording:append" call, not one of the commands): appended to the
// recording's file at `offset`. Answers the bytes held after it. A piece above
// kMaxRecordingPieceBytes is refused before it is decoded.
[[nodiscard]] Result<std::uint64_t> append_recording_data(const std::string& recording_id, std::uint64_t offset,
                                                          const std::string& mime_type, const std::string& data_base64,
                                                          AppState& state);

// Application exit: relay children are killed and reaped, running RTSP
// recordings are stopped ("q", then kill), a running page recording ends with
// the data it handed over, and every stopped recording is stored in the media
// folder like any stopped recording. One that cannot be stored stays in the
// application's data folder, with its note, for the next start. The runners
// call this before the application state goes away.
void stop_capture_at_exit(AppState& state);

// Start-up: the notes of the recordings an earlier run did not store (kept at
// its exit, or cut short by a crash), and every file beside them; temporary
// files of writes a kill cut short are removed. Quick: the services are ready
// once this is done.
struct UnstoredAtStart {
    std::vector<std::filesystem::path> notes;
    std::vector<std::filesystem::path> files;
    bool empty() const { return notes.empty() && files.empty(); }
};
UnstoredAtStart unstored_at_start(AppState& state);
// Then, beside the first commands, each is stored and listed as a stop would
// (one whose file is already in the media folder is listed); one that still
// cannot be stored stays, and is logged again. Once they are settled, the
// files found that no note names are removed.
void store_unstored_recordings(AppState& state, const UnstoredAtStart& found);

}  // namespace tarnivell::commands
