#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/capture.hpp"
#include "contracts/history.hpp"
#include "contracts/media.hpp"
#include "contracts/settings.hpp"
#include "contracts/telemetry.hpp"
#include "platform/app_folders.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop.hpp"
#include "platform/media_tools.hpp"
#include "platform/process.hpp"
#include "rtsp_error/media_tools.hpp"
#include "storage/state.hpp"

namespace tarnivell::storage {

// What the service is built from; make_default() fills it from the
// environment, tests put in their own folders and peers.
struct StorageDependencies {
    platform::AppFolders folders;
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::DesktopTools> desktop;
    std::shared_ptr<platform::MediaTools> media_tools;
    // Tried in order for recording posters; the first that starts is used.
    std::vector<std::string> ffmpeg_candidates = platform::default_ffmpeg_candidates();
    // The running executable, for the install channel (none: unknown).
    std::optional<std::filesystem::path> executable_path;
};

// What a stored recording's own file says of it, read once it is in place.
struct RecordingFacts {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> duration_sec;
};

// The credential store's calls that bring it in line with the history: taken
// under the storage lock, made without it, and their outcome committed under it
// again. In order; the first call that fails ends the round (a store that does
// not answer costs one time-out), and what is left over is in the next round.
struct CredentialRound {
    std::shared_ptr<platform::CredentialStore> store;
    std::vector<std::pair<std::string, std::string>> stores;  // id, password
    std::vector<std::string> removals;
    std::size_t stored = 0;   // how many of `stores` the store took
    std::size_t removed = 0;  // and of `removals`, after all of those
    bool empty() const { return stores.empty() && removals.empty(); }
};
// Makes the round's calls; for a caller that holds no lock.
void run_credential_round(CredentialRound& round);

// What storing a recording needs of the service, taken under the storage lock
// and used without it: a stop's move or copy, its WebM rewrite, its facts and
// its poster take seconds, and the lock's other users need not wait for them.
// The files go into the media folder that was active when it was taken.
class RecordingStore {
public:
    using NamedAt = std::optional<std::chrono::system_clock::time_point>;
    // See StorageService::materialize_recording_file and materialize_page_recording_file.
    [[nodiscard]] Result<contracts::RecordingResult> materialize_recording_file(
        const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
        NamedAt named_at = {}, RecordingFacts* facts = nullptr) const;
    [[nodiscard]] Result<contracts::RecordingResult> materialize_page_recording_file(
        const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
        const std::optional<std::string>& poster_source, NamedAt named_at = {}, RecordingFacts* facts = nullptr,
        bool indexed = false) const;
    RecordingFacts recording_facts(const std::string& path) const;
    // Where a recording moved in now goes: the first free name of
    // media_path_candidate(folder, stem, extension, n), n = 1, 2, ...
    struct Destination {
        std::string folder;
        std::string stem;
        std::string extension;
    };
    Destination destination(const std::string& bucket, const std::string& mime_type, NamedAt named_at) const;
    // The poster of a recording already in the media folder: the one beside
    // it, or one made now.
    std::optional<std::string> poster_of_stored(const std::string& path) const;
    // A page recording now in place at `path`: its index, tag and poster.
    [[nodiscard]] Result<contracts::RecordingResult> finish_page_recording(
        const std::string& path, const std::string& bucket, const std::string& mime_type, std::uint64_t duration_sec,
        std::optional<std::span<const std::uint8_t>> poster, RecordingFacts* facts = nullptr,
        bool indexed = false) const;

private:
    friend class StorageService;
    RecordingStore(std::string media_directory, std::shared_ptr<rtsp_error::ToolLocator> ffmpeg,
                   std::shared_ptr<platform::MediaTools> media_tools)
        : media_directory_(std::move(media_directory)),
          ffmpeg_(std::move(ffmpeg)),
          media_tools_(std::move(media_tools)) {}
    // Moves a finished recording under a free stamped name into its bucket's folder;
    // the path it got, or RECORDING_WRITE_FAILED with `failure` and the system's error.
    [[nodiscard]] Result<std::string> move_recording_into_bucket(const std::string& bucket,
                                                                 const std::string& mime_type,
                                                                 const std::string& source, const std::string& failure,
                                                                 NamedAt named_at) const;
    std::optional<std::string> make_poster(const std::string& target) const;
    std::optional<std::string> find_ffmpeg() const { return ffmpeg_->find(); }
    // A page's WebM rewritten by stream copy so that its length is known.
    void rewrite_with_index(const std::string& path) const;

    std::string media_directory_;
    std::shared_ptr<rtsp_error::ToolLocator> ffmpeg_;
    std::shared_ptr<platform::MediaTools> media_tools_;
};

// The one owner of the persisted state. Every method runs with the storage
// lock held by its caller.
// The browser's recorder writes WebM as a live stream: no duration, no index,
// so players can neither show its length nor seek. A stream copy by `ffmpeg`
// writes both, into a new file beside `path` (with its mode) whose path is
// answered; none when it cannot be made, and the bytes as received stay. It
// needs nothing of the storage's state: a recording's stop makes it without the
// storage lock.
std::optional<std::string> webm_copy_with_index(const std::optional<std::string>& ffmpeg, const std::string& path,
                                                std::optional<double> cut_to_sec = std::nullopt);

class StorageService {
public:
    explicit StorageService(StorageDependencies deps);
    static StorageService make_default();

    // What the state file holds now, for reading under the lock; every change
    // goes through the methods below, which save it.
    const contracts::AppSettings& settings() const { return state_.settings; }
    // The recent list as stored, files deleted since included (list_recent_media drops those).
    const std::vector<contracts::MediaItem>& recent_media() const { return state_.recent_media; }
    const std::vector<contracts::RtspHistoryEntry>& rtsp_history() const { return state_.rtsp_history; }
    const std::vector<contracts::WorkspacePreset>& workspace_presets() const { return state_.workspace_presets; }
    const std::string& anonymous_id() const { return state_.anonymous_id; }
    // The folder that holds the state file ("." for a bare file name); the
    // feedback queue sits beside it.
    std::filesystem::path state_folder() const;

    // A snapshot in the media folder not yet listed in the saved state file:
    // noted in the data folder before it is listed, so a start lists it when
    // the listing failed (a full data disk) or was cut short. The note's name
    // alone says the path, so it is made even where no byte can be written.
    // The note's path, or none when it could not be made (logged).
    std::optional<std::string> note_unlisted_snapshot(const contracts::MediaItem& item) const;
    // Its listing is saved: the note goes.
    static void drop_unlisted_snapshot_note(const std::optional<std::string>& note);

    // Writes the whole state (atomically); a failure is logged with its
    // reason.
    [[nodiscard]] Status persist_state();
    // The same for callers that carry on either way: a failed save leaves the
    // change in memory and the log line is all that is said.
    void save_or_log();

    // Settings, media folder and launch state. A save that fails is answered as
    // the failure, with the change kept in memory for the next save.
    [[nodiscard]] Result<contracts::AppSettings> update_app_settings(contracts::AppSettingsPatch patch);
    std::string media_directory_label() const;
    contracts::MediaDirectoryState media_directory_state();
    [[nodiscard]] Result<contracts::MediaDirectoryState> select_media_directory(const std::string& path);
    contracts::MediaDirectoryState reset_media_directory_to_default();
    void normalize_media_directory_preference();
    contracts::AnalyticsLaunchState consume_analytics_launch_state();
    // The folder captures go to now.
    std::string active_media_directory() const;

    // Recent media, RTSP history, workspace presets.
    // The list keeps the item even when the save fails (the next save carries
    // it); the answer says whether it is in the state file.
    Status add_media(contracts::MediaItem item);
    std::vector<contracts::MediaItem> list_recent_media(std::uint64_t limit);
    [[nodiscard]] Status remove_recent_media(const std::string& path);
    void upsert_rtsp_history(contracts::RtspHistoryEntry entry);
    void remove_rtsp_history(const std::string& source_id);
    void upsert_workspace_preset(contracts::WorkspacePreset preset);
    void replace_workspace_presets(std::vector<contracts::WorkspacePreset> presets);
    void remove_workspace_preset(const std::string& preset_id);

    // Whether a new file can be made in the bucket's folder now, so that a
    // recording that could never be stored fails at its start, not its stop.
    [[nodiscard]] Status check_recording_folder(const std::string& bucket) const;

    // Media files. The writers leave the recent-media list alone: the
    // caller adds the MediaItem after a successful result.
    [[nodiscard]] Result<contracts::SnapshotResult> materialize_snapshot_bytes(const std::string& bucket,
                                                                               const std::string& format,
                                                                               std::string created_at,
                                                                               std::span<const std::uint8_t> bytes);
    // A recording is named by when it started (`named_at`; now when none is
    // given) and gets the mode any new capture gets, whatever the mode of the
    // file it came from.
    using NamedAt = std::optional<std::chrono::system_clock::time_point>;
    // Moves a finished RTSP recording in from its temporary file (rename, or a
    // copy across file systems) and makes its poster with ffmpeg. `facts`, when
    // given, gets what the stored file says of itself (read before the poster
    // is made: the poster is the last file to appear).
    [[nodiscard]] Result<contracts::RecordingResult> materialize_recording_file(
        const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
        NamedAt named_at = {}, RecordingFacts* facts = nullptr);
    // A page's recording, handed over into a file of the recordings folder,
    // moved in like an RTSP one; its poster (the page's JPEG) is moved beside
    // it, or one is made as for an RTSP recording. The source stays where it
    // was when the move fails.
    // `indexed`: the source is the copy with its index (webm_copy_with_index), or
    // one that could not be made, and the caller read its facts before, outside
    // the storage lock; `facts` is then left as it is.
    [[nodiscard]] Result<contracts::RecordingResult> materialize_page_recording_file(
        const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
        const std::optional<std::string>& poster_source, NamedAt named_at = {}, RecordingFacts* facts = nullptr,
        bool indexed = false);
    // The recording writer for a caller that lets the lock go before it stores.
    RecordingStore recording_store() const;
    // Whether the recent-media list names the file (a recording a killed run
    // moved in may not be listed yet).
    bool lists_media(const std::string& path) const;

    // From now on a save leaves the credential store alone: the owner of the
    // lock takes the round (credential_round), makes its calls with the lock
    // let go (run_credential_round) and commits it (commit_credential_round),
    // one round at a time. Without this (the service alone) each save makes
    // the round itself.
    void leave_credentials_to_caller() { credentials_by_caller_ = true; }
    CredentialRound credential_round() const;
    // The credential items as the round's calls that went through left them.
    void commit_credential_round(const CredentialRound& round);
    static RecordingFacts facts_from_metadata(const std::map<std::string, std::string>& report);
    // The ffmpeg lookup the service uses, for work done without its lock.
    std::shared_ptr<rtsp_error::ToolLocator> ffmpeg_locator() const { return ffmpeg_; }
    // The application's own data folder (the state file's folder).
    const std::filesystem::path& application_support() const { return deps_.folders.application_support; }
    [[nodiscard]] Status reveal_in_finder(const std::string& path);
    // reveal_in_finder's checks alone: the path to hand the file manager.
    [[nodiscard]] Result<std::string> path_to_reveal(const std::string& path) const;
    [[nodiscard]] Status delete_media_file(const std::string& path);

    // How a media command reaches the path it was given.
    enum class PathUse {
        entry,   // the directory entry itself (delete, reveal)
        target,  // the file it names (open, read)
    };
    // A media path opened where a command acts on it: walked down from the
    // media folder it lies in with no symbolic link followed (a link swapped
    // in after the walk cannot lead the command elsewhere), and acted on
    // through the descriptors, never by its name again.
    struct OpenedMediaPath {
        platform::Fd folder;    // the folder that holds the entry (O_PATH)
        std::string name;       // the entry's name in that folder
        platform::Fd target;    // PathUse::target only: the file itself (O_PATH)
        std::string real_path;  // re-derived from the descriptors, for tools that take a path
    };
    // The page may send any path; the media commands act only where captures
    // live: below the active media folder, the default media folder or the
    // folder of a recent-media item, and not inside the application's own
    // data folder. The errno value otherwise: EACCES for a path outside those
    // folders or through a link, ENOENT for an empty one, else the system's.
    [[nodiscard]] std::expected<OpenedMediaPath, int> open_media_path(const std::string& path, PathUse use) const;

    // The platform tools for commands that run them without the storage lock:
    // take the pointer under the lock, release it, then run the tool.
    std::shared_ptr<platform::DesktopTools> desktop_tools() const { return deps_.desktop; }
    std::shared_ptr<platform::MediaTools> media_tools() const { return deps_.media_tools; }

private:
    struct CredentialItem {
        std::optional<std::string> password;  // the content, when known
        bool keep_while_unfilled = false;     // the entry still stands but its password could not be read
    };

    void remove_leftover_temporary_states();
    // Start-up: the snapshots of the notes are listed; the notes whose
    // snapshots are listed now (or gone) are given back, to go once saved.
    std::vector<std::string> list_noted_snapshots();
    std::string unlisted_snapshots_folder() const;
    void load();
    [[nodiscard]] Status write_state();
    void fill_passwords();
    void sync_credentials();

    StorageStateDisk state_;
    std::string state_path_;
    std::string default_media_directory_;
    StorageDependencies deps_;
    // Remembers the ffmpeg that started while its candidates' files stay as they were: a
    // lookup starts a child, and a recording's stop needs ffmpeg for its index.
    std::shared_ptr<rtsp_error::ToolLocator> ffmpeg_;
    std::map<std::string, CredentialItem> credential_items_;
    // The unreadable file found at start-up still waits to be moved aside.
    bool preserve_pending_ = false;
    bool credentials_by_caller_ = false;
};

// Pure rules of the lists and settings, usable without a service.
contracts::WorkspacePreset normalize_workspace_preset(contracts::WorkspacePreset preset);
contracts::WorkspacePreset normalize_workspace_preset_at(contracts::WorkspacePreset preset, const std::string& millis);
void retain_existing_media(std::vector<contracts::MediaItem>& list);
std::string normalize_shortcut_key(const std::string& value, const std::string& fallback);
// The install channel from the variable's value (none when unset) and the
// executable's path (none when unknown).
std::string install_channel(const char* channel_variable, const std::optional<std::filesystem::path>& executable);
// The file manager shows the file (a path from StorageService::path_to_reveal), with
// reveal_in_finder's errors; for a caller that runs it without the storage lock.
[[nodiscard]] Status reveal_with(platform::DesktopTools& desktop, const std::string& real_path);

}  // namespace tarnivell::storage
