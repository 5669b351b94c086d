#pragma once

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

// Application exit: relay children are killed and reaped, running RTSP
// recordings are stopped ("q", then kill) and those that finished are stored
// in the media folder like any stopped recording; the private folder of
// recordings in progress is removed. The runners call this before the
// application state goes away.
void stop_capture_at_exit(AppState& state);

}  // namespace tarnivell::commands
