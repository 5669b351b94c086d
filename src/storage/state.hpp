/*
 * Defines the persistent state as one plain struct and, beside it, the table that ties each field
 * to its JSON key. The struct does not enforce the limits or the order of its lists; the code that
 * changes them does.
 */
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "contracts/history.hpp"
#include "contracts/media.hpp"
#include "contracts/settings.hpp"
#include "json/record.hpp"

namespace tarnivell::storage {

// The root record of the state file. Every key may be absent when read and
// then takes its default.
struct StorageStateDisk {
    contracts::AppSettings settings;
    std::vector<contracts::MediaItem> recent_media;
    std::vector<contracts::RtspHistoryEntry> rtsp_history;
    std::vector<contracts::WorkspacePreset> workspace_presets;
    std::string anonymous_id;
    std::optional<std::string> selected_media_dir;
    bool analytics_app_installed_tracked = false;
    bool analytics_app_first_open_tracked = false;

    // The defaults, with a fresh anonymous id ("anon-" and the epoch milliseconds).
    static StorageStateDisk make_default();
    // Compares each field, so two states are equal only when nothing that would be saved differs.
    friend bool operator==(const StorageStateDisk&, const StorageStateDisk&) = default;
};

// The argument carries only a type, which selects this overload without needing an object. A field
// added to the struct also needs an entry here; otherwise it takes part in comparisons but is not
// saved or loaded. Renaming a key makes existing files fall back to that field's default.
constexpr auto json_record(std::type_identity<StorageStateDisk>) {
    using R = StorageStateDisk;
    return json::record("StorageStateDisk",
                        json::with_default("settings", &R::settings),
                        json::with_default("recentMedia", &R::recent_media),
                        json::with_default("rtspHistory", &R::rtsp_history),
                        json::with_default("workspacePresets", &R::workspace_presets),
                        json::with_default("anonymousId", &R::anonymous_id),
                        json::with_default("selectedMediaDir", &R::selected_media_dir),
                        json::with_default("analyticsAppInstalledTracked", &R::analytics_app_installed_tracked),
                        json::with_default("analyticsAppFirstOpenTracked", &R::analytics_app_first_open_tracked));
}

}  // namespace tarnivell::storage
