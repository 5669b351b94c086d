// The capture commands. Add one entry per command whose handler exists; see
// command_table.hpp for the entry format. A command without an entry is
// unknown to the bridge (the shell answers "Command {} not found").
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/capture.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> capture_commands() {
    using namespace contracts;
    return {
        sync_command<std::string, SnapshotOptions, std::optional<BrowserSnapshotCapture>>(
            "take_snapshot",
            {"sessionId", "options", "browserCapture"},
            [](commands::AppState& state,
               std::string session_id,
               SnapshotOptions options,
               std::optional<BrowserSnapshotCapture>
                   capture) { return commands::take_snapshot(session_id, options, capture, state); }),
        sync_command<std::string, RecordingOptions>(
            "start_recording",
            {"sessionId", "options"},
            [](commands::AppState& state, std::string session_id, RecordingOptions options) {
                return commands::start_recording(session_id, options, state);
            }),
        sync_command<std::string, std::optional<BrowserRecordingCapture>>(
            "stop_recording",
            {"recordingId", "browserCapture"},
            [](commands::AppState& state, std::string recording_id, std::optional<BrowserRecordingCapture> capture) {
                return commands::stop_recording(recording_id, capture, state);
            }),
        sync_command<std::string>("get_recording_status",
                                  {"recordingId"},
                                  [](commands::AppState& state, std::string recording_id) {
                                      return commands::get_recording_status(recording_id, state);
                                  }),
    };
}

}  // namespace tarnivell::bridge
