// The capture commands. See command_table.hpp for the entry format.
#include "bridge/command_table.hpp"
#include "commands/app_state.hpp"
#include "commands/capture.hpp"

namespace tarnivell::bridge {

std::vector<CommandEntry> capture_commands() {
    return {
        // An RTSP snapshot waits up to 10 s for its frame; a page's frame is decoded and
        // written. Neither on the window's thread, which draws the page.
        blocking_command("take_snapshot", {"sessionId", "options", "browserCapture"}, &commands::take_snapshot),
        // Looks ffmpeg up (which may run it) and starts it.
        blocking_command("start_recording", {"sessionId", "options"}, &commands::start_recording),
        // On the task runtime: storing a recording moves, rewrites and copies files and runs
        // ffmpeg, and the window's thread draws the page. Ordered with the recording's
        // data ("recording:append"), so the stop comes after every piece sent before it.
        ordered_command("recording", "stop_recording", {"recordingId", "browserCapture"}, &commands::stop_recording),
        // The recorder lock is held while an RTSP recording's ffmpeg finishes (up to 10 s)
        // and while the page's data is written.
        async_command("get_recording_status", {"recordingId"}, &commands::get_recording_status),
    };
}

std::vector<CommandEntry> channel_calls() {
    return {
        // A piece of recording data to decode and write: off the window's thread too, and in
        // the order the pieces arrived, since the page sends the next before the last is
        // answered.
        ordered_command("recording",
                        "recording:append",
                        {"recordingId", "offset", "mimeType", "dataBase64"},
                        &commands::append_recording_data),
    };
}

}  // namespace tarnivell::bridge
