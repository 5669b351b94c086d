#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/capture.hpp"
#include "platform/process.hpp"
#include "recorder/recorder_service.hpp"
#include "util/locked.hpp"

namespace tarnivell::storage {
class StorageService;
}

// Recordings that are not stored yet: the note kept beside each in the
// recordings folder, and their one road into the media folder, walked by a
// stop, by the exit and by the start after a run that could not store them.
namespace tarnivell::recorder {

// Where recordings live until they are stored, in the application's data folder.
std::filesystem::path unstored_recordings_folder(const std::filesystem::path& application_support);
std::filesystem::path note_path_for(const std::filesystem::path& folder, const std::string& recording_id);

// The note kept beside a recording that is not stored yet (written when it
// starts, again when it stops), and the recording it describes; read back at
// the next start. A note names its files only as plain names in its own
// folder, and is read only under its own recording's name.
std::string unstored_note_json(const UnstoredRecording& unstored);
std::optional<UnstoredRecording> unstored_from_note_text(std::string_view text, const std::filesystem::path& note);
std::optional<UnstoredRecording> unstored_from_note(const std::filesystem::path& note);
// Writes the note (replacing it whole); 0 or the errno.
int write_note(const std::filesystem::path& folder, const UnstoredRecording& unstored);

// Opens and locks a recording's file; none while another running instance
// holds it (or it cannot be opened).
std::optional<platform::Fd> claim_recording_file(const std::filesystem::path& file);
// Removes a recording's file, its poster and its note, ignoring what is gone.
void remove_recording_files(const std::filesystem::path& folder, const UnstoredRecording& unstored);

// The services the road goes through, one lock at a time: the moves, copies
// and probes that take seconds run with no lock held.
struct RecordingServices {
    util::Locked<RecorderService>& recorder;
    util::Locked<storage::StorageService>& storage;
    // Told the path of each recording once it is listed, with no lock held.
    std::function<void(const std::string&)> listed = {};
};

// The one road of a stopped recording into the media folder. An RTSP file
// gets its final copy; a file that holds no picture is not stored and goes;
// the file is moved in, named by its start, with its poster; it is listed with
// the size and length the stored file has. A recording of this run
// (`registered`) stays registered while its file waits, so a failed step can
// be retried.
[[nodiscard]] Result<contracts::RecordingResult> store_recording(RecordingServices services,
                                                                 const UnstoredRecording& waiting,
                                                                 const std::string& bucket, bool registered);

// Application exit: the recorder stops what runs, every stopped recording is
// stored as a stop would, and what is still not stored stays with its note.
void store_recordings_at_exit(RecordingServices services);

// Start-up: the notes in the recordings folder; temporary files of writes a
// kill cut short are removed.
std::vector<std::filesystem::path> unstored_recording_notes(const std::filesystem::path& folder);
// Each is stored and listed as a stop would (one whose file is already in the
// media folder is listed); one that still cannot be stored stays, and is
// logged again.
void store_unstored_recordings(const RecordingServices& services, const std::vector<std::filesystem::path>& notes);

// Start-up, after unstored_recording_notes: every file the folder holds.
std::vector<std::filesystem::path> unstored_folder_files(const std::filesystem::path& folder);
// Once the notes are settled: each of `found` (the files the start found)
// that no note in the folder names now is removed; nothing would ever store
// or remove it. A note that cannot be read keeps every file of its name.
void remove_files_no_note_names(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& found);

}  // namespace tarnivell::recorder
