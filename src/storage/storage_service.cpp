/*
 * Keeps settings, recent media, RTSP history and workspace presets in memory, and turns captured
 * bytes and finished recordings into files below the active media folder. Construction loads the
 * state file, fills in passwords from the credential store and saves. Later changes edit state_
 * first and then save the whole state, with passwords going to the credential store and not into
 * the file. Recording work passes to a RecordingStore built per call from the current media
 * folder. Paths to reveal or delete go through open_media_path, whose folder descriptor the
 * callers then use.
 */
#include "storage/storage_service.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/media_tools.hpp"
#include "platform/process.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "storage/fs_ops.hpp"
#include "storage/media_files.hpp"
#include "storage/text.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/time.hpp"

namespace tarnivell::storage {

using contracts::AppSettings;
using contracts::MediaDirectoryState;
using contracts::MediaItem;
using contracts::RecordingResult;
using contracts::RtspHistoryEntry;
using contracts::SnapshotResult;
using contracts::WorkspacePreset;

namespace {

// An empty string counts as absent, so a user part found in a URL can fill a field that was sent
// blank.
bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// An address written into an id or a name loses its user part by the URL's
// own rule: either would otherwise carry a password into the state file (and
// an id into the credential store's account names).
void strip_userinfo(std::string& text) {
    // Where no user part is found the text is left exactly as it was, so plain ids and names pass
    // through unchanged.
    auto split = rtsp_error::split_rtsp_userinfo(text);
    if (split.had_userinfo) text = std::move(split.url);
}

void strip_userinfo(std::optional<std::string>& text) {
    if (text) strip_userinfo(*text);
}

// A password never stays inside a stored URL: the user part moves into the
// entry's credentials (the password then lives in the credential store),
// where the entry has none of its own.
void move_url_credentials(RtspHistoryEntry& entry) {
    // The id is cleaned before the entry is compared or stored, because it also serves as the
    // account name in the credential store.
    strip_userinfo(entry.source_id);
    strip_userinfo(entry.display_name);
    // A time stamp holds no address; one given there anyway is kept without its password.
    strip_userinfo(entry.last_connected_at);
    auto split = rtsp_error::split_rtsp_userinfo(entry.url);
    if (!split.had_userinfo) return;
    entry.url = std::move(split.url);
    // A user part can be there and still hold neither name nor password; the URL is cleaned then,
    // but no empty auth block is created.
    if (!split.username && !split.password) return;
    if (!entry.auth) entry.auth.emplace();
    // The two fields are filled independently: an entry that has its own user name but no password
    // keeps the name and takes the password from the URL.
    if (!present(entry.auth->username) && split.username) entry.auth->username = std::move(split.username);
    if (!present(entry.auth->password) && split.password) entry.auth->password = std::move(split.password);
}

// The ids and names of a preset, which match those of the history.
void strip_preset_userinfo(WorkspacePreset& preset) {
    // These must lose their user part in the same way as history ids do, or a slot that names a
    // history entry would stop matching it.
    strip_userinfo(preset.id);
    strip_userinfo(preset.name);
    // Time stamps hold no address; one given there anyway is kept without its password.
    strip_userinfo(preset.created_at);
    strip_userinfo(preset.updated_at);
    for (auto& slot : preset.slot_source_ids) strip_userinfo(slot);
    // The profile's rtsp_url is not handled here; drop_url_credentials does that, so callers need
    // both functions.
    for (auto& profile : preset.source_profiles) {
        strip_userinfo(profile.source_id);
        strip_userinfo(profile.display_name);
    }
}

// A profile has a field for the user name only; the password is dropped.
void drop_url_credentials(contracts::WorkspacePresetSourceProfile& profile) {
    if (!profile.rtsp_url) return;
    auto split = rtsp_error::split_rtsp_userinfo(*profile.rtsp_url);
    if (!split.had_userinfo) return;
    profile.rtsp_url = std::move(split.url);
    // A user name the profile already has wins over the one in the URL.
    if (!present(profile.rtsp_auth_username) && split.username) profile.rtsp_auth_username = std::move(split.username);
}

// Bounds of lists kept newest first: what goes beyond them falls off the end.
constexpr std::size_t kRecentMediaBound = 10;
constexpr std::size_t kHistoryBound = 20;
constexpr std::size_t kPresetBound = 20;

// On Linux this link names the running program's file. Without it install_channel has no folder to
// inspect and settles on "direct_download" unless the environment variable decides.
std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace

// The id comes from the clock at the moment the defaults are made. It stays the same across starts
// once the state has been saved and can be loaded again.
StorageStateDisk StorageStateDisk::make_default() {
    StorageStateDisk s;
    s.anonymous_id = "anon-" + util::now_millis_string();
    return s;
}

// ---------------------------------------------------------------------------
// Construction, loading and writing

StorageService::StorageService(StorageDependencies deps)
    : deps_(std::move(deps)),
      ffmpeg_(
          std::make_shared<rtsp_error::ToolLocator>(deps_.ffmpeg_candidates, rtsp_error::ToolLocator::Rule::lenient)) {
    // The paths are set before anything else because the clean-up, the load and the save below all
    // read them.
    state_path_ = (deps_.folders.application_support / "storage-state.json").string();
    default_media_directory_ = deps_.folders.default_media.string();
    fs::create_directories(deps_.folders.application_support.string());
    fs::create_directories(default_media_directory_);
    // Runs before this instance has written anything, so it cannot take away a temporary file of
    // its own.
    remove_leftover_temporary_states();
    load();
    // Needs the loaded history: the ids found there decide which items of the credential store are
    // looked up and which are kept.
    fill_passwords();
    // Saving at once writes first-run defaults, so the anonymous id lasts, and rewrites an older
    // file whose URLs still held passwords.
    save_or_log();
}

StorageService StorageService::make_default() {
    StorageDependencies deps;
    deps.folders = platform::app_folders_from_environment();
    deps.credentials = platform::make_default_credential_store();
    deps.desktop = std::make_shared<platform::LinuxDesktopTools>();
    deps.media_tools = std::make_shared<platform::LinuxMediaTools>();
    deps.executable_path = running_executable();
    return StorageService(std::move(deps));
}

// A bare file name has an empty parent path; "." names the folder it lies in.
std::filesystem::path StorageService::state_folder() const {
    std::filesystem::path folder = std::filesystem::path(state_path_).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Ends in one of three states: defaults when there is no file, the cleaned content when it parses,
// or defaults with preserve_pending_ set when the file exists but cannot be used.
void StorageService::load() {
    std::string content;
    const int err = fs::read_file(state_path_, content);
    if (err == ENOENT) {
        state_ = StorageStateDisk::make_default();
        return;
    }
    // A read error, invalid UTF-8 and a failed parse all fall through to the same branch at the
    // end, which protects the old content.
    if (err == 0 && text::valid_utf8(content)) {
        if (auto parsed = json::from_text<StorageStateDisk>(content)) {
            state_ = std::move(*parsed);
            // A file written before URLs were cleaned keeps no password in clear past the next save.
            for (auto& entry : state_.rtsp_history) move_url_credentials(entry);
            for (auto& preset : state_.workspace_presets) {
                strip_preset_userinfo(preset);
                for (auto& profile : preset.source_profiles) drop_url_credentials(profile);
            }
            return;
        }
    }
    // Present but unreadable: start from the defaults, and keep the old
    // content aside before the file is written again.
    state_ = StorageStateDisk::make_default();
    // write_state acts on this flag: it renames the old file before it writes a new one, and
    // refuses to save while that rename fails.
    preserve_pending_ = true;
}

// Builds credential_items_, the service's picture of what the credential store holds, and copies
// stored passwords into the history. credential_round later compares the history with this picture
// instead of asking the store again.
void StorageService::fill_passwords() {
    // With an empty history the accounts are not even listed, so credential_items_ stays empty and
    // the next round has nothing to remove.
    if (!deps_.credentials || state_.rtsp_history.empty()) return;
    std::set<std::string> in_history;
    for (const auto& entry : state_.rtsp_history) in_history.insert(entry.source_id);
    auto accounts = deps_.credentials->accounts();
    if (!accounts) {
        // The store cannot be reached: no password comes back, and no item is
        // touched on its behalf.
        for (const auto& id : in_history) credential_items_[id] = CredentialItem{std::nullopt, true};
        return;
    }
    for (const auto& account : *accounts) {
        // An account without a history entry gets false, which makes it a removal in the next
        // credential round.
        credential_items_[account] = CredentialItem{std::nullopt, in_history.contains(account)};
    }
    for (auto& entry : state_.rtsp_history) {
        // A password already present, for instance one that load moved out of a URL, wins over the
        // stored one. The item's password stays unset here, so the next round sees a difference
        // and overwrites the store.
        if (!entry.auth || entry.auth->password) continue;
        auto item = credential_items_.find(entry.source_id);
        // Two entries can share an id. Once the item is filled, a later one is not looked up
        // again.
        if (item == credential_items_.end() || item->second.password) continue;
        auto found = deps_.credentials->lookup(entry.source_id);
        if (!found) continue;  // kept as it is: the entry still stands
        // An item that yields no password leaves the entry unfilled. Its keep flag is still set,
        // so it is not removed for that reason.
        if (found->has_value()) {
            entry.auth->password = **found;
            item->second.password = **found;
        }
    }
}

// Works out the difference between history and credential_items_ without calling the store or
// changing the service. The result holds copies of the ids and passwords and a share in the store,
// so run_credential_round can work without the service; commit_credential_round must follow to
// record what was done.
CredentialRound StorageService::credential_round() const {
    CredentialRound round;
    if (!deps_.credentials) return round;
    round.store = deps_.credentials;
    std::map<std::string, const RtspHistoryEntry*> first_by_id;
    // emplace keeps the first entry for an id. Upserts insert at the front, so for a repeated id
    // the newest entry decides.
    for (const auto& entry : state_.rtsp_history) first_by_id.emplace(entry.source_id, &entry);
    for (const auto& [id, entry] : first_by_id) {
        if (!entry->auth || !entry->auth->password) continue;
        const std::string& password = *entry->auth->password;
        auto known = credential_items_.find(id);
        // An unset password compares unequal to any string, so an item whose password was never
        // read is written again, while a known equal one costs no store call.
        if (known != credential_items_.end() && known->second.password == password) continue;
        round.stores.emplace_back(id, password);
    }
    for (const auto& [id, item] : credential_items_) {
        auto entry = first_by_id.find(id);
        const bool has_password = entry != first_by_id.end() && entry->second->auth && entry->second->auth->password;
        // An item stays if its entry has a password, or if the entry is still listed and the
        // password could not be read. With a filled, b unfilled but flagged and c no longer in the
        // history, the removals are just c.
        const bool keep = has_password || (entry != first_by_id.end() && item.keep_while_unfilled);
        if (!keep) round.removals.push_back(id);
    }
    return round;
}

// Changes the round alone and leaves the service's own state untouched. It stops at the first
// failure, and the two counters tell commit_credential_round how far it came; a failed store
// therefore also holds back the removals.
void run_credential_round(CredentialRound& round) {
    if (!round.store) return;
    for (const auto& [id, password] : round.stores) {
        if (!round.store->store(id, password)) return;
        ++round.stored;
    }
    for (const auto& id : round.removals) {
        if (!round.store->remove(id)) return;
        ++round.removed;
    }
}

// Records just the steps that succeeded. If the second of three stores failed, stored is 1: the
// first item is noted, and the other two and the removals still differ from credential_items_, so
// the next round proposes them again.
void StorageService::commit_credential_round(const CredentialRound& round) {
    for (std::size_t i = 0; i < round.stored; ++i) {
        const auto& [id, password] = round.stores[i];
        // The password is known from here on, so the keep flag is cleared: if the entry later
        // loses its password, the item goes too.
        credential_items_[id] = CredentialItem{password, false};
    }
    for (std::size_t i = 0; i < round.removed; ++i) credential_items_.erase(round.removals[i]);
}

// Runs the three steps in one go within a save. With credentials_by_caller_ set, write_state skips
// this and the steps are left to the caller.
void StorageService::sync_credentials() {
    CredentialRound round = credential_round();
    run_credential_round(round);
    commit_credential_round(round);
}

void StorageService::remove_leftover_temporary_states() {
    // A kill during a save leaves its temporary file; the next start is the
    // only one that can tell it will never be renamed.
    const std::string prefix = "." + fs::file_name_of(state_path_) + ".tmp-";
    std::error_code ec;
    // If the folder cannot be opened, the error overload yields an end iterator and the loop does
    // not run.
    for (const auto& entry : std::filesystem::directory_iterator(deps_.folders.application_support, ec)) {
        const std::string name = entry.path().filename().string();
        // For "storage-state.json" the prefix is ".storage-state.json.tmp-", so the state file
        // itself and copies set aside as ".unreadable-" do not match.
        if (name.starts_with(prefix) && entry.is_regular_file(ec)) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

// Logs a failure and also returns it, so callers that report to the page and callers that go on
// regardless share one log line.
Status StorageService::persist_state() {
    Status written = write_state();
    if (!written)
        log::write(
            fmt::format("[storage] unable to save the state file {}", log::kv("error", written.error().message)));
    return written;
}

void StorageService::save_or_log() {
    // persist_state has logged a failure; the change stays in memory and the
    // next save carries it.
    (void)persist_state();
}

// The order matters: the text is made first, then the credential store is updated, then an
// unreadable old file is moved aside, and the new file replaces the old one last. A failure before
// that last step leaves the new content unwritten.
Status StorageService::write_state() {
    if (auto prepared = ensure_parent_dir(state_path_); !prepared) return prepared;

    // The file never holds a password: those live in the credential store.
    std::string text;
    {
        // The password-free copy is swapped in for the time of the serialisation and swapped out
        // again, so state_ keeps its passwords in memory. The two swaps must stay paired, or the
        // running service would go on with the stripped history.
        std::vector<RtspHistoryEntry> history = state_.rtsp_history;
        for (auto& entry : history) {
            if (entry.auth) entry.auth->password.reset();
        }
        std::swap(history, state_.rtsp_history);
        text = json::to_pretty(state_);
        std::swap(history, state_.rtsp_history);
    }

    // Comes before the file is replaced, so a password that load took out of a URL is offered to
    // the store while the old file still exists.
    if (!credentials_by_caller_) sync_credentials();

    if (preserve_pending_) {
        const std::string aside = state_path_ + ".unreadable-" + util::now_millis_string();
        // ENOENT means there is nothing left to preserve, and the save goes on. After another
        // error the flag stays set: the old content is not overwritten, and the next save tries
        // the rename again.
        if (::rename(state_path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            return fail(
                codes::CAMERA_OPEN_FAILED, "Unable to persist local storage state. " + fs::os_error_text(errno), false);
        }
        preserve_pending_ = false;
        log::write(
            fmt::format("[storage] moved an unreadable state file aside {}", log::kv("path", text::lossy_utf8(aside))));
    }
    if (const int err = fs::replace_file_atomically(state_path_, text); err != 0) {
        return fail(
            codes::CAMERA_OPEN_FAILED, "Unable to persist local storage state. " + fs::os_error_text(err), false);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Settings, media folder, launch state

std::string normalize_shortcut_key(const std::string& value, const std::string& fallback) {
    // A key that is blank after trimming falls back to the default, so a shortcut cannot be left
    // without a key.
    std::string trimmed = text::trim(value);
    return trimmed.empty() ? fallback : trimmed;
}

// Applies just the fields the patch carries and brings numbers and choices into range on the way
// in. The values are in state_ before the save, so after a failed save the caller receives the
// error while the running service already uses them.
Result<AppSettings> StorageService::update_app_settings(contracts::AppSettingsPatch patch) {
    auto& s = state_.settings;
    if (patch.default_snapshot_format) s.default_snapshot_format = std::move(*patch.default_snapshot_format);
    if (patch.media_directory_mode) s.media_directory_mode = std::move(*patch.media_directory_mode);
    if (patch.max_recording_duration_sec) {
        // Held between one minute and four hours: 30 becomes 60, 20000 becomes 14400.
        s.max_recording_duration_sec = std::clamp<std::uint64_t>(*patch.max_recording_duration_sec, 60, 14400);
    }
    if (patch.telemetry_enabled) s.telemetry_enabled = *patch.telemetry_enabled;
    if (patch.locale) s.locale = std::move(*patch.locale);
    if (patch.appearance) {
        // " Dark " is accepted as "dark"; an unknown word becomes "system" and is not an error.
        const std::string look = text::lower(text::trim(*patch.appearance));
        s.appearance = (look == "dark" || look == "light") ? look : "system";
    }
    if (patch.shortcut_bindings) {
        const contracts::ShortcutBindings defaults;
        const auto& given = *patch.shortcut_bindings;
        // The bindings are replaced as a whole, and a blank one returns to its default, not to the
        // former value. The initialiser is positional, so its order must follow the declaration of
        // ShortcutBindings.
        s.shortcut_bindings = contracts::ShortcutBindings{
            normalize_shortcut_key(given.capture, defaults.capture),
            normalize_shortcut_key(given.toggle_fullscreen, defaults.toggle_fullscreen),
            normalize_shortcut_key(given.toggle_mirror, defaults.toggle_mirror),
            normalize_shortcut_key(given.toggle_guide_grid, defaults.toggle_guide_grid),
            normalize_shortcut_key(given.toggle_crosshair, defaults.toggle_crosshair),
        };
    }
    if (patch.recording_automation) {
        auto automation = std::move(*patch.recording_automation);
        // The delay has no lower bound beyond zero, which means no delay; the planned duration is
        // raised to at least 5.
        automation.start_delay_sec = std::min<std::uint64_t>(automation.start_delay_sec, 1800);
        automation.planned_duration_sec = std::clamp<std::uint64_t>(automation.planned_duration_sec, 5, 1800);
        const std::string name = text::trim(automation.naming_template);
        automation.naming_template =
            name.empty() ? contracts::RecordingAutomationSettings{}.naming_template : text::first_chars(name, 96);
        const std::string rule = text::lower(text::trim(automation.archive_rule));
        // "source" is not in the test because it is also the fallback: both the word itself and an
        // unknown rule end there.
        automation.archive_rule = (rule == "date_source" || rule == "none" || rule == "date") ? rule : "source";
        s.recording_automation = std::move(automation);
    }
    // Runs after the mode has been taken over, so a patch that asks for the user's folder where
    // none is usable is turned back before it is saved and returned.
    normalize_media_directory_preference();
    if (auto saved = persist_state(); !saved) return std::unexpected(saved.error());
    return s;
}

// The selected folder counts only while the mode says so and a folder is recorded; otherwise the
// default applies. The disk is not checked here: normalize_media_directory_preference does that.
std::string StorageService::active_media_directory() const {
    if (state_.settings.media_directory_mode == "user_selected_dir" && state_.selected_media_dir) {
        return *state_.selected_media_dir;
    }
    return default_media_directory_;
}

std::string StorageService::media_directory_label() const {
    return text::lossy_utf8(active_media_directory());
}

void StorageService::normalize_media_directory_preference() {
    auto& mode = state_.settings.media_directory_mode;
    if (mode != "user_selected_dir") return;
    // The check also creates the folder, so one that was deleted comes back. If that fails, just
    // the mode changes; selected_media_dir stays recorded.
    if (!state_.selected_media_dir || fs::create_directories(*state_.selected_media_dir) != 0) {
        mode = "default_media_dir";
    }
}

// More than a getter: it may create the selected folder, may switch the mode back to the default,
// and saves before it reports.
MediaDirectoryState StorageService::media_directory_state() {
    normalize_media_directory_preference();
    save_or_log();
    MediaDirectoryState out;
    out.mode = state_.settings.media_directory_mode;
    out.active_path = text::lossy_utf8(active_media_directory());
    out.default_path = text::lossy_utf8(default_media_directory_);
    // Given in default mode too, so the caller can still show the folder chosen earlier.
    out.selected_path = state_.selected_media_dir;
    return out;
}

Result<MediaDirectoryState> StorageService::select_media_directory(const std::string& path) {
    std::string folder = text::trim(path);
    if (folder.empty()) {
        return fail(codes::CAMERA_OPEN_FAILED, "A media directory path is required before Tarnivell can save it.");
    }
    // The folder is created before the state changes, so a path that cannot be used leaves the
    // former choice in force.
    if (const int err = fs::create_directories(folder); err != 0) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to prepare the selected media directory. " + fs::os_error_text(err));
    }
    state_.selected_media_dir = std::move(folder);
    state_.settings.media_directory_mode = "user_selected_dir";
    save_or_log();
    return media_directory_state();
}

MediaDirectoryState StorageService::reset_media_directory_to_default() {
    // Changes just the mode; the selected folder stays recorded.
    state_.settings.media_directory_mode = "default_media_dir";
    save_or_log();
    return media_directory_state();
}

// The variable wins when it holds one of the four known names after trimming. Otherwise the
// location of the program decides: a profile file in an enclosing "Contents" folder gives
// "app_store", and the rest is "direct_download".
std::string install_channel(const char* channel_variable, const std::optional<std::filesystem::path>& executable) {
    if (channel_variable != nullptr && text::valid_utf8(channel_variable)) {
        const std::string value = text::trim(channel_variable);
        for (const char* known : {"app_store", "testflight", "development", "direct_download"}) {
            if (value == known) return value;
        }
    }
    if (!executable) return "direct_download";
    // Climbs from the program's folder. For "/x/T.app/Contents/bin/t" the second step reaches
    // "Contents", and the nearest folder of that name settles the answer.
    for (auto folder = executable->parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (folder.filename() == "Contents") {
            std::error_code ec;
            return std::filesystem::is_regular_file(folder / "embedded.provisionprofile", ec) ? "app_store"
                                                                                              : "direct_download";
        }
        // The parent of "/" is "/" itself, so without this test the loop would not end.
        if (folder == folder.parent_path()) break;
    }
    return "direct_download";
}

contracts::AnalyticsLaunchState StorageService::consume_analytics_launch_state() {
    // Both flags are read before they are set: the first call reports true for installation and
    // first open, later calls report false. The save carries that across restarts.
    const bool installed = state_.analytics_app_installed_tracked;
    const bool first_open = state_.analytics_app_first_open_tracked;
    std::string channel = install_channel(std::getenv("TARNIVELL_DISTRIBUTION_CHANNEL"), deps_.executable_path);
    state_.analytics_app_installed_tracked = true;
    state_.analytics_app_first_open_tracked = true;
    save_or_log();
    return contracts::AnalyticsLaunchState{!installed, !first_open, std::move(channel)};
}

// ---------------------------------------------------------------------------
// Lists

void retain_existing_media(std::vector<MediaItem>& list) {
    // Drops items whose file metadata cannot be read. The files themselves are not touched.
    std::erase_if(list, [](const MediaItem& item) { return !fs::metadata_readable(item.path); });
}

// Adding a known path moves it to the front instead of listing it twice. With ten items present, a
// new path makes eleven and the last is cut from the list, while its file stays on disk. The
// result of the save goes back to the caller.
Status StorageService::add_media(MediaItem item) {
    auto& list = state_.recent_media;
    std::erase_if(list, [&](const MediaItem& m) { return m.path == item.path; });
    list.insert(list.begin(), std::move(item));
    if (list.size() > kRecentMediaBound) list.resize(kRecentMediaBound);
    return persist_state();
}

// Missing files are dropped before the limit is applied, so they take no places in the answer. The
// state is written just when something was dropped.
std::vector<MediaItem> StorageService::list_recent_media(std::uint64_t limit) {
    const std::size_t before = state_.recent_media.size();
    retain_existing_media(state_.recent_media);
    if (state_.recent_media.size() != before) save_or_log();
    // The smaller value is found in 64 bits before the cast, so a huge limit cannot wrap: with 7
    // items, a limit of 50 gives 7, and 0 gives an empty list.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, state_.recent_media.size()));
    return {state_.recent_media.begin(), state_.recent_media.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Takes the item out of the index and leaves the file alone; delete_media_file does the opposite.
// An unknown path is an error, unlike the removals from history and presets.
Status StorageService::remove_recent_media(const std::string& path) {
    const auto removed = std::erase_if(state_.recent_media, [&](const MediaItem& m) { return m.path == path; });
    if (removed == 0) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "The requested media path could not be removed from the scaffold index.");
    }
    save_or_log();
    return {};
}

void StorageService::upsert_rtsp_history(RtspHistoryEntry entry) {
    // Cleaning comes first, since the stored ids and URLs are clean as well; compared with its
    // password still inside, the same address would look new.
    move_url_credentials(entry);
    auto& list = state_.rtsp_history;
    std::erase_if(list,
                  [&](const RtspHistoryEntry& e) { return e.source_id == entry.source_id || e.url == entry.url; });
    // The new entry replaces whatever item its id had: an item kept only
    // because its password could not be read is now stale.
    if (auto item = credential_items_.find(entry.source_id); item != credential_items_.end()) {
        // If the new entry brings no password, the next round now removes the old item; with the
        // flag still set it would be kept.
        item->second.keep_while_unfilled = false;
    }
    list.insert(list.begin(), std::move(entry));
    // An entry cut off here also loses its password: its id is missing from the history in the
    // next credential round, which then removes the item.
    if (list.size() > kHistoryBound) list.resize(kHistoryBound);
    save_or_log();
}

void StorageService::remove_rtsp_history(const std::string& source_id) {
    const auto removed =
        std::erase_if(state_.rtsp_history, [&](const RtspHistoryEntry& e) { return e.source_id == source_id; });
    // The save also takes the password out of the credential store, as the id no longer appears in
    // the history. An unknown id costs no write.
    if (removed > 0) save_or_log();
}

WorkspacePreset normalize_workspace_preset(WorkspacePreset preset) {
    return normalize_workspace_preset_at(std::move(preset), util::now_millis_string());
}

// Takes the time as an argument, so equal input gives equal output. The same value serves for a
// missing id, creation time and update time.
WorkspacePreset normalize_workspace_preset_at(WorkspacePreset preset, const std::string& millis) {
    strip_preset_userinfo(preset);
    WorkspacePreset out;
    out.id = text::trim(preset.id);
    if (out.id.empty()) out.id = "preset-" + millis;
    const std::string name = text::trim(preset.name);
    out.name = name.empty() ? "Workspace Preset" : text::first_chars(name, 80);
    // Keeps the layout within 1 to 4 and the active slot below it: a layout of 0 becomes 1 and 9
    // becomes 4, and with a layout of 2 an active index of 5 becomes 1. As the layout is at least
    // 1, the subtraction cannot wrap.
    out.layout_mode = preset.layout_mode == 0 ? 1 : std::min<std::uint8_t>(preset.layout_mode, 4);
    out.active_slot_index = std::min<std::uint64_t>(preset.active_slot_index, out.layout_mode - 1u);

    // A blank slot keeps its place instead of being skipped, because the position is what the slot
    // means: "a", blank, "b" becomes a, none, b and, after the resize, a fourth empty slot.
    for (std::size_t i = 0; i < preset.slot_source_ids.size() && i < 4; ++i) {
        std::optional<std::string> slot;
        if (preset.slot_source_ids[i]) {
            std::string id = text::trim(*preset.slot_source_ids[i]);
            if (!id.empty()) slot = std::move(id);
        }
        out.slot_source_ids.push_back(std::move(slot));
    }
    out.slot_source_ids.resize(4);
    // A source may fill one slot. The first one keeps it and later ones are emptied without moving
    // the others: a, b, a, none becomes a, b, none, none.
    for (std::size_t i = 0; i < 4; ++i) {
        if (!out.slot_source_ids[i]) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (out.slot_source_ids[j] == out.slot_source_ids[i]) {
                out.slot_source_ids[i].reset();
                break;
            }
        }
    }

    out.mirror_enabled = preset.mirror_enabled;

    // Makes a blank text the same as an absent one, so later tests need to ask just whether a
    // value is there.
    auto trimmed_or_null = [](std::optional<std::string>& value) {
        if (!value) return;
        std::string t = text::trim(*value);
        if (t.empty())
            value.reset();
        else
            value = std::move(t);
    };
    std::set<std::string> seen;
    for (auto& profile : preset.source_profiles) {
        profile.source_id = text::trim(profile.source_id);
        // Profiles without an id are dropped, and of several with the same id the first stays. The
        // id is trimmed beforehand, so "a" and " a" count as the same.
        if (profile.source_id.empty() || !seen.insert(profile.source_id).second) continue;
        profile.display_name = text::trim(profile.display_name);
        if (profile.display_name.empty()) profile.display_name = profile.source_id;
        trimmed_or_null(profile.resolution);
        trimmed_or_null(profile.rtsp_url);
        trimmed_or_null(profile.rtsp_auth_username);
        // Follows the trimming on purpose: surrounding blanks are gone from the URL by now, and a
        // blank user name has become absent, so the one in the URL can take its place.
        drop_url_credentials(profile);
        // A rate of 0 is stored as unknown; an absent rate compares unequal to 0 and is left as it
        // is.
        if (profile.fps == 0u) profile.fps.reset();
        out.source_profiles.push_back(std::move(profile));
    }

    out.created_at = text::trim(preset.created_at);
    if (out.created_at.empty()) out.created_at = millis;
    out.updated_at = text::trim(preset.updated_at);
    if (out.updated_at.empty()) out.updated_at = millis;
    return out;
}

void StorageService::upsert_workspace_preset(WorkspacePreset preset) {
    // Normalising comes before the comparison because the stored ids are trimmed and cleaned too.
    // A preset without an id receives one made from the clock.
    WorkspacePreset normalized = normalize_workspace_preset(std::move(preset));
    auto& list = state_.workspace_presets;
    std::erase_if(list, [&](const WorkspacePreset& p) { return p.id == normalized.id; });
    list.insert(list.begin(), std::move(normalized));
    if (list.size() > kPresetBound) list.resize(kPresetBound);
    save_or_log();
}

void StorageService::replace_workspace_presets(std::vector<WorkspacePreset> presets) {
    std::vector<WorkspacePreset> result;
    std::set<std::string> seen;
    for (auto& preset : presets) {
        // Counts the presets kept so far, so repeated ids do not use up places: the loop goes on
        // until 20 different ones are found or the input ends.
        if (result.size() >= kPresetBound) break;
        WorkspacePreset normalized = normalize_workspace_preset(std::move(preset));
        // The first preset with an id wins here, whereas repeated calls of upsert_workspace_preset
        // let the last one win.
        if (!seen.insert(normalized.id).second) continue;
        result.push_back(std::move(normalized));
    }
    // The list is built aside and replaces the old one as a whole, so presets missing from the
    // input are gone afterwards.
    state_.workspace_presets = std::move(result);
    save_or_log();
}

void StorageService::remove_workspace_preset(const std::string& preset_id) {
    const auto removed =
        std::erase_if(state_.workspace_presets, [&](const WorkspacePreset& p) { return p.id == preset_id; });
    if (removed > 0) save_or_log();
}

// ---------------------------------------------------------------------------
// Media files

Result<SnapshotResult> StorageService::materialize_snapshot_bytes(const std::string& bucket, const std::string& format,
                                                                  std::string created_at,
                                                                  std::span<const std::uint8_t> bytes) {
    const std::string extension = snapshot_extension(format);
    const std::string folder = fs::join(active_media_directory(), normalized_media_bucket(bucket));
    if (auto prepared = ensure_parent_dir(fs::join(folder, "_")); !prepared) return std::unexpected(prepared.error());
    std::string path;
    if (const int err = write_new_media_file(folder, extension, bytes, path); err != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to write the captured snapshot file. " + fs::os_error_text(err));
    }
    // Uses created_at before the next statement moves it into the result, so the two must not
    // change places.
    attach_file_metadata(path, "snapshot", bucket, created_at, format);
    // The file is written but not listed; the recent list changes through add_media.
    return SnapshotResult{text::lossy_utf8(path), extension, std::move(created_at), std::nullopt};
}

Status StorageService::check_recording_folder(const std::string& bucket) const {
    const std::string folder = fs::join(active_media_directory(), normalized_media_bucket(bucket));
    // A zero byte would cut the path short in the system calls, so it is refused as EINVAL before
    // the folder is created.
    int err = fs::has_nul(folder) ? EINVAL : fs::create_directories(folder);
    if (err == 0) {
        // Creates a real file because permission bits alone do not show a read-only or full
        // volume. mkostemp writes the final name into this string, which the unlink then uses, so
        // the probe leaves nothing behind.
        std::string probe = fs::join(folder, ".tarnivell-write-check-XXXXXX");
        const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (fd < 0) {
            err = errno;
        } else {
            ::unlink(probe.c_str());
            ::close(fd);
        }
    }
    if (err == 0) return {};
    return fail(codes::RECORDING_START_FAILED,
                fmt::format("The media folder cannot be written. {}", fs::os_error_text(err)));
}

Result<RecordingResult> StorageService::materialize_recording_bytes(
    const std::string& bucket, const std::string& mime_type, std::span<const std::uint8_t> bytes,
    std::uint64_t duration_sec, std::optional<std::span<const std::uint8_t>> poster, NamedAt named_at) {
    const std::string extension = normalized_recording_extension(mime_type);
    const std::string folder = fs::join(active_media_directory(), normalized_media_bucket(bucket));
    if (auto prepared = ensure_parent_dir(fs::join(folder, "_")); !prepared) return std::unexpected(prepared.error());
    std::string path;
    // Fills path with the name that was used; the steps after it need that name.
    if (const int err = write_new_media_file(folder, extension, bytes, path, named_at); err != 0) {
        return fail(codes::RECORDING_WRITE_FAILED,
                    "Unable to write the recording file to disk. " + fs::os_error_text(err));
    }
    return recording_store().finish_page_recording(path, bucket, mime_type, duration_sec, poster);
}

// Built anew for each use, so a change of media folder takes effect with the next recording. The
// ffmpeg locator is shared between the stores.
RecordingStore StorageService::recording_store() const {
    return RecordingStore(active_media_directory(), ffmpeg_, deps_.media_tools);
}

Result<RecordingResult> StorageService::materialize_recording_file(const std::string& bucket,
                                                                   const std::string& mime_type,
                                                                   const std::string& source,
                                                                   std::uint64_t duration_sec, NamedAt named_at,
                                                                   RecordingFacts* facts) {
    return recording_store().materialize_recording_file(bucket, mime_type, source, duration_sec, named_at, facts);
}

Result<RecordingResult> StorageService::materialize_page_recording_file(
    const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
    const std::optional<std::string>& poster_source, NamedAt named_at, RecordingFacts* facts, bool indexed) {
    return recording_store().materialize_page_recording_file(
        bucket, mime_type, source, duration_sec, poster_source, named_at, facts, indexed);
}

RecordingFacts StorageService::recording_facts(const std::string& path) const {
    return recording_store().recording_facts(path);
}

Result<RecordingResult> RecordingStore::finish_page_recording(const std::string& path, const std::string& bucket,
                                                              const std::string& mime_type, std::uint64_t duration_sec,
                                                              std::optional<std::span<const std::uint8_t>> poster,
                                                              RecordingFacts* facts, bool indexed) const {
    // Comes before the metadata and the facts because it can put a new file under the same path;
    // both should describe the file that stays. A recording marked as indexed skips the rewrite.
    if (!indexed && normalized_recording_extension(mime_type) == "webm") rewrite_with_index(path);
    attach_file_metadata(path, "recording", bucket, util::now_millis_string(), mime_type);
    // For an indexed recording the caller's facts are left as they were.
    if (!indexed && facts != nullptr) *facts = recording_facts(path);
    std::optional<std::string> thumbnail;
    if (poster) {
        const std::string poster_path = poster_path_for(path);
        // Unlike a failed make_poster, a poster from the page that cannot be written fails the
        // call. The recording is already in the media folder by then and stays there.
        if (const int perr = fs::write_file_replacing(poster_path, *poster); perr != 0) {
            return fail(codes::RECORDING_WRITE_FAILED,
                        "Unable to write the recording poster image to disk. " + fs::os_error_text(perr));
        }
        thumbnail = text::lossy_utf8(poster_path);
    } else {
        // No poster from the page (a recording kept at exit or after a crash): made as for RTSP.
        thumbnail = make_poster(path);
    }
    return RecordingResult{text::lossy_utf8(path), duration_sec, true, std::move(thumbnail)};
}

namespace {

// Moves source to the first free name of the sequence without replacing
// anything: rename with RENAME_NOREPLACE (or a hard link where the file
// system lacks it); EXDEV and other refusals are answered by a copy into an
// exclusively created file. Returns 0 or the errno of the failing step.
int move_into_place(const std::string& source, const std::string& folder, const std::string& stem,
                    const std::string& extension, std::string& target) {
    if (fs::has_nul(source)) return EINVAL;
    int err = 0;
    bool copy = false;
    // Tries the candidates 1, 2, 3 and so on until one can be taken. On success target holds the
    // name that was used, which the callers need.
    for (unsigned long long n = 1;; n = n < 2 ? 2 : n + 1) {
        target = media_path_candidate(folder, stem, extension, n);
        if (fs::has_nul(target)) return EINVAL;
        // Just a shortcut past names in use. What prevents overwriting is the call below, which
        // fails with EEXIST if the name was taken in the meantime.
        if (fs::metadata_readable(target)) continue;
        if (!copy) {
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
            err = errno;
            if (err == EINVAL || err == ENOSYS) {
                // No RENAME_NOREPLACE here: a hard link cannot replace anything either.
                if (::link(source.c_str(), target.c_str()) == 0) {
                    ::unlink(source.c_str());
                    return 0;
                }
                err = errno;
            }
            // Another writer took the name after the check, so the next number is tried. This also
            // covers EEXIST from the hard link.
            if (err == EEXIST) continue;
            // Stays set for the rest of the loop: once a rename has been refused, the remaining
            // candidates go straight to the copy.
            copy = true;  // another volume, or any other refusal: copy instead
        }
        // The copy goes into an exclusively created file.
        err = fs::copy_to_new_file(source, target);
        if (err == EEXIST) continue;
        if (err != 0) return err;
        break;
    }
    // Reached after a copy, when the source still exists; a rename or link has returned before
    // this. If the source cannot be removed, the caller gets that errno although target is
    // complete.
    if (::unlink(source.c_str()) != 0) return errno;
    return 0;
}

}  // namespace

RecordingStore::Destination RecordingStore::destination(const std::string& bucket, const std::string& mime_type,
                                                        NamedAt named_at) const {
    // The stamp comes from the given time if there is one, so a recording saved late can still
    // bear the time it belongs to; otherwise the current time is used.
    return Destination{fs::join(media_directory_, normalized_media_bucket(bucket)),
                       named_at ? media_file_stamp_at(*named_at) : media_file_stamp(),
                       normalized_recording_extension(mime_type)};
}

std::optional<std::string> RecordingStore::poster_of_stored(const std::string& path) const {
    const std::string poster = poster_path_for(path);
    struct stat st{};
    // An existing poster is reused if it is a regular file with content; an empty one is made
    // again.
    if (::stat(poster.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return text::lossy_utf8(poster);
    return make_poster(path);
}

// Shared by both kinds of recording, which differ in the failure text they pass in. Afterwards the
// source is gone, and the returned path is the one to work with.
Result<std::string> RecordingStore::move_recording_into_bucket(const std::string& bucket, const std::string& mime_type,
                                                               const std::string& source, const std::string& failure,
                                                               NamedAt named_at) const {
    // The binding is by position and so depends on the field order of Destination.
    const auto [folder, stem, extension] = destination(bucket, mime_type, named_at);
    if (auto prepared = ensure_parent_dir(fs::join(folder, "_")); !prepared) return std::unexpected(prepared.error());
    std::string target;
    if (const int err = move_into_place(source, folder, stem, extension, target); err != 0) {
        return fail(codes::RECORDING_WRITE_FAILED, failure + fs::os_error_text(err));
    }
    // The recording's private file is the user's own; in the media folder it
    // can be read as a snapshot can.
    ::chmod(target.c_str(), fs::new_file_mode());
    return target;
}

Result<RecordingResult> RecordingStore::materialize_recording_file(const std::string& bucket,
                                                                   const std::string& mime_type,
                                                                   const std::string& source,
                                                                   std::uint64_t duration_sec, NamedAt named_at,
                                                                   RecordingFacts* facts) const {
    // The move comes first, as metadata, facts and poster all work on the final path. What fails
    // after it no longer fails the call: a missing poster just leaves the thumbnail empty.
    auto moved =
        move_recording_into_bucket(bucket, mime_type, source, "Unable to finalize the RTSP recording file. ", named_at);
    if (!moved) return std::unexpected(moved.error());
    const std::string& target = *moved;
    attach_file_metadata(target, "recording", bucket, util::now_millis_string(), mime_type);
    if (facts != nullptr) *facts = recording_facts(target);
    std::optional<std::string> poster = make_poster(target);
    return RecordingResult{text::lossy_utf8(target), duration_sec, true, std::move(poster)};
}

Result<RecordingResult> RecordingStore::materialize_page_recording_file(
    const std::string& bucket, const std::string& mime_type, const std::string& source, std::uint64_t duration_sec,
    const std::optional<std::string>& poster_source, NamedAt named_at, RecordingFacts* facts, bool indexed) const {
    auto moved =
        move_recording_into_bucket(bucket, mime_type, source, "Unable to write the recording file to disk. ", named_at);
    if (!moved) return std::unexpected(moved.error());
    const std::string& target = *moved;
    // Without a poster from the page finish_page_recording takes a frame from the recording
    // itself.
    if (!poster_source)
        return finish_page_recording(target, bucket, mime_type, duration_sec, std::nullopt, facts, indexed);
    std::string poster;
    if (const int err = fs::read_file(*poster_source, poster); err != 0) {
        return fail(codes::RECORDING_WRITE_FAILED,
                    "Unable to write the recording poster image to disk. " + fs::os_error_text(err));
    }
    // The span points into the string read above, which must live until this call returns.
    auto stored = finish_page_recording(target,
                                        bucket,
                                        mime_type,
                                        duration_sec,
                                        std::span(reinterpret_cast<const std::uint8_t*>(poster.data()), poster.size()),
                                        facts,
                                        indexed);
    // The poster's source is removed once everything is stored; after a failure it stays where it
    // was.
    if (stored) ::unlink(poster_source->c_str());
    return stored;
}

RecordingFacts RecordingStore::recording_facts(const std::string& path) const {
    // Without media tools the facts stay empty, which callers must read as unknown and not as
    // zero.
    if (!media_tools_) return {};
    return StorageService::facts_from_metadata(media_tools_->metadata(path));
}

RecordingFacts StorageService::facts_from_metadata(const std::map<std::string, std::string>& report) {
    RecordingFacts facts;
    // A missing key gives an empty text, so the parsers below handle absent and malformed values
    // alike. The view points into report and is used up within this call.
    auto value = [&](const char* key) {
        auto it = report.find(key);
        return it == report.end() ? std::string_view() : std::string_view(it->second);
    };
    facts.width = util::parse_u32(value("kMDItemPixelWidth"));
    facts.height = util::parse_u32(value("kMDItemPixelHeight"));
    // Negative and NaN durations fail the comparison and infinity fails the finite test; in each
    // case the duration stays unset.
    if (auto seconds = util::parse_double(value("kMDItemDurationSeconds")); seconds && *seconds >= 0) {
        if (std::isfinite(*seconds)) facts.duration_sec = seconds;
    }
    return facts;
}

void RecordingStore::rewrite_with_index(const std::string& path) const {
    const auto copy = webm_copy_with_index(find_ffmpeg(), path);
    // The copy lies beside the original, so the rename swaps it in as one step and readers see the
    // old file or the new one. If the rename fails, the copy is deleted and the recording stays as
    // it was.
    if (copy && ::rename(copy->c_str(), path.c_str()) != 0) ::unlink(copy->c_str());
}

// Returns the path of a finished copy and leaves it to the caller to rename or delete it. On
// nullopt no copy remains and the original is unchanged.
std::optional<std::string> webm_copy_with_index(const std::optional<std::string>& ffmpeg, const std::string& path) {
    if (!ffmpeg) return std::nullopt;
    // The same folder keeps the later rename on one volume, and the leading dot hides the
    // unfinished file from ordinary listings.
    std::string tmpl = fs::join(fs::parent_of(path), "." + fs::file_name_of(path) + ".rewrite-XXXXXX");
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    // Copies the streams without encoding them again, for at most two minutes. "-y" is needed
    // because mkostemp has already created the output file, and "-f webm" because its random
    // ending tells ffmpeg no format.
    auto result = platform::run(platform::ffmpeg_command(*ffmpeg,
                                                         {"-y",
                                                          "-i",
                                                          platform::ffmpeg_file_input(path),
                                                          "-map",
                                                          "0",
                                                          "-c",
                                                          "copy",
                                                          "-f",
                                                          "webm",
                                                          platform::ffmpeg_file_input(tmpl)}),
                                platform::RunOptions{std::nullopt, std::chrono::minutes(2), {}});
    struct stat original{};
    struct stat rewritten{};
    const bool made = result && result->success() && ::stat(tmpl.c_str(), &rewritten) == 0 && rewritten.st_size > 0 &&
                      ::stat(path.c_str(), &original) == 0;
    // mkostemp creates files for the owner alone, so the copy takes over the recording's mode
    // before it replaces it. The mask keeps the permission bits and drops the file type.
    if (made && ::chmod(tmpl.c_str(), original.st_mode & 07777) == 0) return tmpl;
    ::unlink(tmpl.c_str());
    log::write(
        fmt::format("[storage] recording kept as received {} {}",
                    log::kv("path", text::lossy_utf8(path)),
                    log::kv("stderr", result ? util::program_text(result->stderr_bytes) : result.error().message)));
    return std::nullopt;
}

// Asks ffmpeg for a single frame beside the recording. A poster is optional: without ffmpeg, or
// when it fails, the result is empty and the recording still counts as stored.
std::optional<std::string> RecordingStore::make_poster(const std::string& target) const {
    const std::optional<std::string> ffmpeg = find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    const std::string poster = poster_path_for(target);
    auto result = platform::run(platform::ffmpeg_command(
        *ffmpeg, {"-y", "-i", tool_path_argument(target), "-frames:v", "1", "-q:v", "4", tool_path_argument(poster)}));
    if (!result) return std::nullopt;
    struct stat st{};
    // The exit status alone is not enough: a file must exist and have content, or an empty image
    // would be passed on as the thumbnail.
    if (result->status.success() && !result->timed_out && ::stat(poster.c_str(), &st) == 0 && st.st_size > 0) {
        return text::lossy_utf8(poster);
    }
    // Logged before the unlink, which clears away a partial image so that a later look for a
    // poster does not find it.
    log::write(fmt::format("[storage] recording poster generation skipped {} {}",
                           log::kv("path", text::lossy_utf8(target)),
                           log::kv("stderr", util::program_text(result->stderr_bytes))));
    ::unlink(poster.c_str());
    return std::nullopt;
}

namespace {

namespace stdfs = std::filesystem;

// The absolute form of a path with symbolic links resolved as far as the path
// exists; what does not exist yet is normalised lexically.
std::optional<stdfs::path> resolved_path(const stdfs::path& path) {
    std::error_code ec;
    // The plain canonical call would fail for a path that does not exist yet; the weak one
    // resolves the part that does and appends the rest.
    stdfs::path out = stdfs::weakly_canonical(stdfs::absolute(path, ec), ec);
    if (ec) return std::nullopt;
    return out.lexically_normal();
}

// Needed on both sides of a comparison: with the separator left on, "/m/" would end in an empty
// component and yield a different relative path than "/m".
stdfs::path without_trailing_separator(stdfs::path p) {
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Works on components, not on characters, so "/media2" does not pass as lying below "/media".
// Equal paths are refused as well: a media folder itself is no file to reveal or delete.
bool strictly_below(const stdfs::path& path, const stdfs::path& folder) {
    const stdfs::path rel = without_trailing_separator(path).lexically_relative(without_trailing_separator(folder));
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

// First finds a root by comparing text, then opens the root and walks down from its descriptor.
// The text picks where to start, and the walk decides what is really reached.
std::expected<StorageService::OpenedMediaPath, int> StorageService::open_media_path(const std::string& path,
                                                                                    PathUse use) const {
    if (path.empty() || fs::has_nul(path)) return std::unexpected(ENOENT);
    std::error_code ec;
    const stdfs::path wanted = without_trailing_separator(stdfs::absolute(path, ec).lexically_normal());
    if (ec) return std::unexpected(ec.value());

    // The media folders first; a recent item's folder only for a path outside
    // them, and then that folder itself must be no link. The first folder that
    // holds the path decides: a refused walk is never tried again elsewhere.
    struct Root {
        stdfs::path folder;
        bool from_recent;
    };
    // The order is the order of preference, because the search below stops at the first match:
    // active folder, default folder, then the folders of recent items.
    std::vector<Root> roots;
    for (const std::string& root : {active_media_directory(), default_media_directory_}) {
        if (root.empty() || fs::has_nul(root)) continue;
        roots.push_back({stdfs::absolute(root, ec).lexically_normal(), false});
        if (auto resolved = resolved_path(root)) roots.push_back({*resolved, false});
    }
    for (const auto& item : state_.recent_media) {
        const std::string parent = fs::parent_of(item.path);
        if (parent.empty() || fs::has_nul(parent)) continue;
        // Marks the root so that it is later opened with O_NOFOLLOW; a media folder may be a link,
        // the folder of a recent item may not.
        roots.push_back({stdfs::absolute(parent, ec).lexically_normal(), true});
    }
    const Root* root = nullptr;
    stdfs::path relative;
    for (const Root& r : roots) {
        if (r.folder.empty() || !strictly_below(wanted, r.folder)) continue;
        // Points into the vector, so nothing may be added to roots from here on.
        root = &r;
        relative = wanted.lexically_relative(without_trailing_separator(r.folder));
        break;
    }
    if (root == nullptr) return std::unexpected(EACCES);

    const auto refused = [](int err) { return err == ELOOP || err == EXDEV ? EACCES : err; };
    // O_PATH gives a handle that serves as a starting point for further lookups without needing
    // read permission on the folder. O_NOFOLLOW concerns just the last component of the path.
    platform::Fd root_fd(
        ::open(root->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (root->from_recent ? O_NOFOLLOW : 0)));
    if (!root_fd) return std::unexpected(refused(errno));
    OpenedMediaPath out;
    out.name = relative.filename().string();
    auto folder = fs::open_beneath(root_fd.get(), relative.parent_path().string(), O_PATH | O_DIRECTORY);
    if (!folder) return std::unexpected(refused(folder.error()));
    out.folder = platform::Fd(*folder);
    // Callers that act on the name, as reveal and delete do, ask for the entry and leave target
    // unset. The other use also needs the file itself opened.
    if (use == PathUse::target) {
        auto target = fs::open_beneath(out.folder.get(), out.name, O_PATH);
        if (!target) return std::unexpected(refused(target.error()));
        out.target = platform::Fd(*target);
    }
    auto folder_path = fs::path_of(out.folder.get());
    if (!folder_path) return std::unexpected(folder_path.error());
    // Built from the open folder and not from the text received, so it names the place actually
    // reached, with links along the way resolved.
    out.real_path = fs::join(*folder_path, out.name);
    // Compared after the walk, on the real path, because a path that looks harmless as text can
    // still lead into the application's folder through a link.
    if (auto own = resolved_path(deps_.folders.application_support);
        own && (stdfs::path(*folder_path) == without_trailing_separator(*own) ||
                strictly_below(stdfs::path(out.real_path), *own))) {
        return std::unexpected(EACCES);
    }
    return out;
}

// Gives two messages: a refused path reads like a failed reveal, and the other failures are
// reported as a file that no longer exists. EACCES is tested first, as the second condition would
// take it in too.
Result<std::string> StorageService::path_to_reveal(const std::string& path) const {
    auto opened = open_media_path(path, PathUse::entry);
    if (!opened && opened.error() == EACCES) {
        return fail(codes::CAMERA_OPEN_FAILED, "The file manager could not reveal the selected media file.");
    }
    struct stat st{};
    if (!opened || ::fstatat(opened->folder.get(), opened->name.c_str(), &st, 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "The selected media file no longer exists on disk.");
    }
    return std::move(opened->real_path);
}

Status reveal_with(platform::DesktopTools& desktop, const std::string& real_path) {
    const platform::ToolOutcome outcome = desktop.reveal_file(real_path);
    // Tells a tool that could not be started, whose reason is added to the message, from one that
    // ran without success, for which there is just the general text.
    if (outcome.start_error) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to reveal the requested file in the file manager. " + *outcome.start_error);
    }
    if (!outcome.succeeded)
        return fail(codes::CAMERA_OPEN_FAILED, "The file manager could not reveal the selected media file.");
    return {};
}

// Joins the two halves, finding the path and running the tool; the tool receives the resolved path
// and not the text from the caller.
Status StorageService::reveal_in_finder(const std::string& path) {
    auto real_path = path_to_reveal(path);
    if (!real_path) return std::unexpected(real_path.error());
    return reveal_with(*deps_.desktop, *real_path);
}

Status StorageService::delete_media_file(const std::string& path) {
    auto opened = open_media_path(path, PathUse::entry);
    if (!opened && opened.error() == EACCES) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to delete the selected media file. " + fs::os_error_text(EACCES));
    }
    struct stat st{};
    // Follows a link at the entry, while the unlinkat below removes the link itself and not the
    // file it points to.
    if (!opened || ::fstatat(opened->folder.get(), opened->name.c_str(), &st, 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "The selected media file no longer exists on disk.");
    }
    // The entry goes from the folder that was checked, whatever its path names by now.
    if (::unlinkat(opened->folder.get(), opened->name.c_str(), 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to delete the selected media file. " + fs::os_error_text(errno));
    }
    // The recent list is not changed here. The item goes when remove_recent_media is called, or
    // when list_recent_media next finds that the file is missing.
    return {};
}

}  // namespace tarnivell::storage
