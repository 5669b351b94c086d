// Recent media, RTSP history and workspace presets.
#include <algorithm>
#include <set>

#include "storage/fs_ops.hpp"
#include "storage/storage_service.hpp"
#include "storage/text.hpp"
#include "storage/url_credentials.hpp"
#include "util/time.hpp"

namespace tarnivell::storage {

using contracts::MediaItem;
using contracts::RtspHistoryEntry;
using contracts::WorkspacePreset;

namespace {

// Additions go to the front, so cutting a list to its bound drops the entries added longest ago.
constexpr std::size_t kRecentMediaBound = 10;
constexpr std::size_t kHistoryBound = 20;
constexpr std::size_t kPresetBound = 20;

}  // namespace

// ---------------------------------------------------------------------------
// Lists

void retain_existing_media(std::vector<MediaItem>& list) {
    // Only files are media: a folder that took an item's name is not shown as one.
    std::erase_if(list, [](const MediaItem& item) {
        const auto facts = fs::file_facts(item.path);
        // A file whose facts cannot be obtained counts as gone, so its item is dropped too.
        return !facts || facts->kind != fs::FileKind::regular;
    });
}

// Adding a known path moves it to the front instead of listing it twice. Unlike the other changes
// in these lists, a failed save is returned; the list in memory has changed by then.
Status StorageService::add_media(MediaItem item) {
    auto& list = state_.recent_media;
    // Has to come before the insertion, which moves item away and leaves its path unusable for
    // comparing.
    std::erase_if(list, [&](const MediaItem& m) { return m.path == item.path; });
    list.insert(list.begin(), std::move(item));
    if (list.size() > kRecentMediaBound) list.resize(kRecentMediaBound);
    return persist_state();
}

// Reading can change the state: items whose files are gone are dropped from the whole list, not
// just from the part returned, and this is saved only when something was dropped. A limit of 0
// gives an empty list.
std::vector<MediaItem> StorageService::list_recent_media(std::uint64_t limit) {
    const std::size_t before = state_.recent_media.size();
    retain_existing_media(state_.recent_media);
    if (state_.recent_media.size() != before) save_or_log();
    // The minimum is taken in 64 bits, so a huge limit is cut to the list size before it is
    // narrowed.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, state_.recent_media.size()));
    return {state_.recent_media.begin(), state_.recent_media.begin() + static_cast<std::ptrdiff_t>(n)};
}

Status StorageService::remove_recent_media(const std::string& path) {
    const auto removed = std::erase_if(state_.recent_media, [&](const MediaItem& m) { return m.path == path; });
    // An unknown path is an error here, while removing an unknown history entry or preset does
    // nothing. Only the list entry goes; the media file is not deleted.
    if (removed == 0) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "The requested media path could not be removed from the scaffold index.");
    }
    save_or_log();
    return {};
}

void StorageService::upsert_rtsp_history(RtspHistoryEntry entry) {
    // Goes first, so that the comparison by URL and the saved record both use the entry as it
    // stands after this step.
    move_url_credentials(entry);
    auto& list = state_.rtsp_history;
    // Either match is enough, so one call can remove two entries: with A at url1 and B at url2
    // stored, a new A at url2 replaces both.
    std::erase_if(list,
                  [&](const RtspHistoryEntry& e) { return e.source_id == entry.source_id || e.url == entry.url; });
    // The new entry replaces whatever item its id had: an item kept only
    // because its password could not be read is now stale.
    if (auto item = credential_items_.find(entry.source_id); item != credential_items_.end()) {
        item->second.keep_while_unfilled = false;
    }
    list.insert(list.begin(), std::move(entry));
    if (list.size() > kHistoryBound) list.resize(kHistoryBound);
    save_or_log();
}

void StorageService::remove_rtsp_history(const std::string& source_id) {
    const auto removed =
        std::erase_if(state_.rtsp_history, [&](const RtspHistoryEntry& e) { return e.source_id == source_id; });
    if (removed > 0) save_or_log();
}

WorkspacePreset normalize_workspace_preset(WorkspacePreset preset) {
    return normalize_workspace_preset_at(std::move(preset), util::now_millis_string());
}

// Depends only on its arguments, and the one millis value serves as the fallback for the id and
// both times.
WorkspacePreset normalize_workspace_preset_at(WorkspacePreset preset, const std::string& millis) {
    strip_preset_userinfo(preset);
    WorkspacePreset out;
    out.id = text::trim(preset.id);
    if (out.id.empty()) out.id = "preset-" + millis;
    const std::string name = text::trim(preset.name);
    out.name = name.empty() ? "Workspace Preset" : text::first_chars(name, 80);
    // Brings the mode into 1 to 4: 0 becomes 1, and 7 becomes 4.
    out.layout_mode = preset.layout_mode == 0 ? 1 : std::min<std::uint8_t>(preset.layout_mode, 4);
    // Relies on layout_mode being at least 1, as the unsigned subtraction would wrap otherwise. In
    // a layout of 2, index 5 becomes 1.
    out.active_slot_index = std::min<std::uint64_t>(preset.active_slot_index, out.layout_mode - 1u);

    // A blank id becomes an empty slot rather than being skipped, so the later ids keep their
    // positions.
    for (std::size_t i = 0; i < preset.slot_source_ids.size() && i < 4; ++i) {
        std::optional<std::string> slot;
        if (preset.slot_source_ids[i]) {
            std::string id = text::trim(*preset.slot_source_ids[i]);
            if (!id.empty()) slot = std::move(id);
        }
        out.slot_source_ids.push_back(std::move(slot));
    }
    // Pads a short list with empty slots, so the loops below can index all four.
    out.slot_source_ids.resize(4);
    for (std::size_t i = 0; i < 4; ++i) {
        // A source may fill one slot only and the earliest keeps it: a, b, a, empty becomes a, b,
        // empty, empty.
        if (!out.slot_source_ids[i]) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (out.slot_source_ids[j] == out.slot_source_ids[i]) {
                out.slot_source_ids[i].reset();
                break;
            }
        }
    }

    out.mirror_enabled = preset.mirror_enabled;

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
        // The blank test comes first, so an empty id is not recorded as seen. Of several profiles
        // with the same id, the first one stays.
        if (profile.source_id.empty() || !seen.insert(profile.source_id).second) continue;
        profile.display_name = text::trim(profile.display_name);
        if (profile.display_name.empty()) profile.display_name = profile.source_id;
        trimmed_or_null(profile.resolution);
        trimmed_or_null(profile.rtsp_url);
        trimmed_or_null(profile.rtsp_auth_username);
        drop_url_credentials(profile);
        // An absent rate does not equal 0, so only an explicit zero is turned into absent.
        if (profile.fps == 0u) profile.fps.reset();
        out.source_profiles.push_back(std::move(profile));
    }

    out.created_at = text::trim(preset.created_at);
    if (out.created_at.empty()) out.created_at = millis;
    // A time that was supplied is kept, so a caller that changes a preset has to send the new time
    // itself.
    out.updated_at = text::trim(preset.updated_at);
    if (out.updated_at.empty()) out.updated_at = millis;
    return out;
}

void StorageService::upsert_workspace_preset(WorkspacePreset preset) {
    // Normalised before the comparison, because stored ids are trimmed: " p1 " has to replace
    // "p1".
    WorkspacePreset normalized = normalize_workspace_preset(std::move(preset));
    auto& list = state_.workspace_presets;
    std::erase_if(list, [&](const WorkspacePreset& p) { return p.id == normalized.id; });
    list.insert(list.begin(), std::move(normalized));
    if (list.size() > kPresetBound) list.resize(kPresetBound);
    save_or_log();
}

// Keeps the given order, and the first of several equal ids. The bound counts accepted presets
// only, so duplicates use up no place. An empty input clears the list.
void StorageService::replace_workspace_presets(std::vector<WorkspacePreset> presets) {
    std::vector<WorkspacePreset> result;
    std::set<std::string> seen;
    for (auto& preset : presets) {
        if (result.size() >= kPresetBound) break;
        WorkspacePreset normalized = normalize_workspace_preset(std::move(preset));
        if (!seen.insert(normalized.id).second) continue;
        result.push_back(std::move(normalized));
    }
    state_.workspace_presets = std::move(result);
    save_or_log();
}

void StorageService::remove_workspace_preset(const std::string& preset_id) {
    const auto removed =
        std::erase_if(state_.workspace_presets, [&](const WorkspacePreset& p) { return p.id == preset_id; });
    // An unknown id changes nothing, so the state is not written.
    if (removed > 0) save_or_log();
}

}  // namespace tarnivell::storage
