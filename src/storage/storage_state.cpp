// The storage service's construction, the state file's loading and writing,
// and the credential store's rounds.
#include <stdio.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/media_tools.hpp"
#include "storage/fs_ops.hpp"
#include "storage/media_files.hpp"
#include "storage/storage_service.hpp"
#include "storage/text.hpp"
#include "storage/url_credentials.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tarnivell::storage {

using contracts::RtspHistoryEntry;

namespace {

// The error_code overload turns a failed read into an empty result instead of an exception;
// install_channel then relies on the channel variable alone or answers "direct_download".
std::optional<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace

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
    // The order matters from here on: the clean-up and the load both use state_path_, and
    // fill_passwords walks the history that load has just read.
    state_path_ = (deps_.folders.application_support / "storage-state.json").string();
    default_media_directory_ = deps_.folders.default_media.string();
    fs::create_directories(deps_.folders.application_support.string());
    fs::create_directories(default_media_directory_);
    remove_leftover_temporary_states();
    load();
    fill_passwords();
    const auto settled = list_noted_snapshots();
    // The listed notes are deleted only once the state is on disk; after a failed save they stay
    // where they are.
    if (persist_state()) {
        for (const auto& note : settled) ::unlink(note.c_str());
    }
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

std::filesystem::path StorageService::state_folder() const {
    std::filesystem::path folder = std::filesystem::path(state_path_).parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Ends in one of three ways: a missing file gives defaults, a parsed file gives its cleaned
// content, and anything else gives defaults with preserve_pending_ set. A read error, invalid
// UTF-8 and a failed parse all take the last way.
void StorageService::load() {
    std::string content;
    const int err = fs::read_file(state_path_, content);
    if (err == ENOENT) {
        state_ = StorageStateDisk::make_default();
        return;
    }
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
    preserve_pending_ = true;
}

// Records which accounts the store holds in credential_items_, then copies passwords into history
// entries that have auth but no password. credential_round later compares the history with that
// record to find what to write or remove.
void StorageService::fill_passwords() {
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
        // An account that the history knows is kept although its password has not been read yet.
        // One without a history entry gets false, so the next round removes it unless an entry
        // with a password has appeared by then.
        credential_items_[account] = CredentialItem{std::nullopt, in_history.contains(account)};
    }
    for (auto& entry : state_.rtsp_history) {
        // A password already in memory wins over the stored one. Its item keeps no password here,
        // so the next round sees a difference and writes the one in memory.
        if (!entry.auth || entry.auth->password) continue;
        auto item = credential_items_.find(entry.source_id);
        if (item == credential_items_.end() || item->second.password) continue;
        auto found = deps_.credentials->lookup(entry.source_id);
        if (!found) continue;  // kept as it is: the entry still stands
        if (found->has_value()) {
            entry.auth->password = **found;
            item->second.password = **found;
        }
    }
}

// Only plans: it compares the history with credential_items_ and makes no store call.
// run_credential_round then works on the round alone, and commit_credential_round brings the
// result back into the service.
CredentialRound StorageService::credential_round() const {
    CredentialRound round;
    if (!deps_.credentials) return round;
    round.store = deps_.credentials;
    std::map<std::string, const RtspHistoryEntry*> first_by_id;
    // emplace ignores a key that is already there, so when several entries share a source id the
    // first one decides its password.
    for (const auto& entry : state_.rtsp_history) first_by_id.emplace(entry.source_id, &entry);
    for (const auto& [id, entry] : first_by_id) {
        if (!entry->auth || !entry->auth->password) continue;
        const std::string& password = *entry->auth->password;
        auto known = credential_items_.find(id);
        if (known != credential_items_.end() && known->second.password == password) continue;
        round.stores.emplace_back(id, password);
    }
    for (const auto& [id, item] : credential_items_) {
        auto entry = first_by_id.find(id);
        const bool has_password = entry != first_by_id.end() && entry->second->auth && entry->second->auth->password;
        // An id that has left the history is removed. An id still there without a password
        // survives only while keep_while_unfilled is set, that is, while its stored password has
        // not been read or replaced.
        const bool keep = has_password || (entry != first_by_id.end() && item.keep_while_unfilled);
        if (!keep) round.removals.push_back(id);
    }
    return round;
}

// Stops at the first failure, and the two counters tell how far it came. If the second of three
// stores fails, stored is 1 and no removal is tried, so a store that refuses writes loses no
// items.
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

// Takes over only the steps that succeeded, so a later round plans the others again. A stored item
// gets keep_while_unfilled false: clearing that entry's password afterwards removes the item.
void StorageService::commit_credential_round(const CredentialRound& round) {
    for (std::size_t i = 0; i < round.stored; ++i) {
        const auto& [id, password] = round.stores[i];
        credential_items_[id] = CredentialItem{password, false};
    }
    for (std::size_t i = 0; i < round.removed; ++i) credential_items_.erase(round.removals[i]);
}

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
    // With the error code, a folder that cannot be opened yields an empty range, and start-up goes
    // on without the clean-up.
    for (const auto& entry : std::filesystem::directory_iterator(deps_.folders.application_support, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && entry.is_regular_file(ec)) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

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

Status StorageService::write_state() {
    if (auto prepared = ensure_parent_dir(state_path_); !prepared) return prepared;

    // The file never holds a password: those live in the credential store.
    std::string text;
    {
        std::vector<RtspHistoryEntry> history = state_.rtsp_history;
        for (auto& entry : history) {
            if (entry.auth) entry.auth->password.reset();
        }
        // The serializer takes the whole state, so the copy without passwords is swapped in for
        // the call and the live history is swapped back right after. The passwords in memory are
        // untouched, which the credential round below depends on.
        std::swap(history, state_.rtsp_history);
        text = json::to_pretty(state_);
        std::swap(history, state_.rtsp_history);
    }

    // With credentials_by_caller_ set, the round is left to the caller. A failed round does not
    // stop the file from being written; what it missed is planned again next time.
    if (!credentials_by_caller_) sync_credentials();

    if (preserve_pending_) {
        const std::string aside = state_path_ + ".unreadable-" + util::now_millis_string();
        // ENOENT is accepted because there is then nothing to keep. Any other failure returns
        // before the replacement below, with the flag still set, so the unreadable content is not
        // overwritten and the next save tries again.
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

}  // namespace tarnivell::storage
