// The settings patch, the media folder and the launch state.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "storage/fs_ops.hpp"
#include "storage/storage_service.hpp"
#include "storage/text.hpp"

namespace tarnivell::storage {

using contracts::AppSettings;
using contracts::MediaDirectoryState;

// ---------------------------------------------------------------------------
// Settings, media folder, launch state

std::string normalize_shortcut_key(const std::string& value, const std::string& fallback) {
    std::string trimmed = text::trim(value);
    return trimmed.empty() ? fallback : trimmed;
}

// Applies only the fields the patch carries and returns the whole settings afterwards. When the
// save fails the caller gets the error, yet the changed settings stay in memory and go out with
// the next save.
Result<AppSettings> StorageService::update_app_settings(contracts::AppSettingsPatch patch) {
    auto& s = state_.settings;
    if (patch.default_snapshot_format) s.default_snapshot_format = std::move(*patch.default_snapshot_format);
    if (patch.media_directory_mode) s.media_directory_mode = std::move(*patch.media_directory_mode);
    if (patch.max_recording_duration_sec) {
        // A value outside the range is pulled to the nearest bound and not refused: 10 is stored
        // as 60, 20000 as 14400, and 600 stays 600.
        s.max_recording_duration_sec = std::clamp<std::uint64_t>(*patch.max_recording_duration_sec, 60, 14400);
    }
    if (patch.telemetry_enabled) s.telemetry_enabled = *patch.telemetry_enabled;
    if (patch.locale) s.locale = std::move(*patch.locale);
    if (patch.appearance) {
        // Trimming and lowering come before the comparison, so " Dark " is stored as "dark", while
        // an unknown word such as "blue" becomes "system".
        const std::string look = text::lower(text::trim(*patch.appearance));
        s.appearance = (look == "dark" || look == "light") ? look : "system";
    }
    if (patch.shortcut_bindings) {
        // The bindings are replaced as one set. A blank key falls back to the built-in default,
        // not to the binding that was in force before the patch.
        const contracts::ShortcutBindings defaults;
        const auto& given = *patch.shortcut_bindings;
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
        // The delay has only an upper bound, so 0 stays 0 and 4000 becomes 1800. The planned
        // duration has both, so 2 becomes 5.
        automation.start_delay_sec = std::min<std::uint64_t>(automation.start_delay_sec, 1800);
        automation.planned_duration_sec = std::clamp<std::uint64_t>(automation.planned_duration_sec, 5, 1800);
        const std::string name = text::trim(automation.naming_template);
        automation.naming_template =
            name.empty() ? contracts::RecordingAutomationSettings{}.naming_template : text::first_chars(name, 96);
        const std::string rule = text::lower(text::trim(automation.archive_rule));
        automation.archive_rule = (rule == "date_source" || rule == "none" || rule == "date") ? rule : "source";
        s.recording_automation = std::move(automation);
    }
    // Has to follow the copy of the mode above and precede the save, so that a mode whose folder
    // cannot be used is not written to disk.
    normalize_media_directory_preference();
    if (auto saved = persist_state(); !saved) return std::unexpected(saved.error());
    return s;
}

// The selected folder counts only while the mode names it, so a remembered selection can sit in
// the state while the default folder is in use.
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
    // Creating the folder doubles as the check that it can be used. On failure only the mode falls
    // back; selected_media_dir keeps its value.
    if (!state_.selected_media_dir || fs::create_directories(*state_.selected_media_dir) != 0) {
        mode = "default_media_dir";
    }
}

// Not a plain getter: it may create the selected folder, may switch the mode back to the default,
// and writes the state file on each call.
MediaDirectoryState StorageService::media_directory_state() {
    normalize_media_directory_preference();
    save_or_log();
    MediaDirectoryState out;
    out.mode = state_.settings.media_directory_mode;
    out.active_path = text::lossy_utf8(active_media_directory());
    out.default_path = text::lossy_utf8(default_media_directory_);
    out.selected_path = state_.selected_media_dir;
    return out;
}

Result<MediaDirectoryState> StorageService::select_media_directory(const std::string& path) {
    std::string folder = text::trim(path);
    if (folder.empty()) {
        return fail(codes::CAMERA_OPEN_FAILED, "A media directory path is required before Tarnivell can save it.");
    }
    // Both refusals come before any change to state_, so a blank path or a folder that cannot be
    // created leaves the earlier selection in force.
    if (const int err = fs::create_directories(folder); err != 0) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to prepare the selected media directory. " + fs::os_error_text(err));
    }
    state_.selected_media_dir = std::move(folder);
    state_.settings.media_directory_mode = "user_selected_dir";
    save_or_log();
    return media_directory_state();
}

// Changes the mode alone. The earlier selection is kept and still reported as selected_path.
MediaDirectoryState StorageService::reset_media_directory_to_default() {
    state_.settings.media_directory_mode = "default_media_dir";
    save_or_log();
    return media_directory_state();
}

// A recognised channel variable wins over the executable's location. The match is exact after
// trimming, so "TestFlight" is not recognised and the path decides.
std::string install_channel(const char* channel_variable, const std::optional<std::filesystem::path>& executable) {
    if (channel_variable != nullptr && text::valid_utf8(channel_variable)) {
        const std::string value = text::trim(channel_variable);
        for (const char* known : {"app_store", "testflight", "development", "direct_download"}) {
            if (value == known) return value;
        }
    }
    if (!executable) return "direct_download";
    // Climbs from the executable to the nearest folder named Contents. For
    // /Apps/X.app/Contents/MacOS/x it passes MacOS, stops at Contents and looks for the profile
    // directly inside it.
    for (auto folder = executable->parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (folder.filename() == "Contents") {
            std::error_code ec;
            return std::filesystem::is_regular_file(folder / "embedded.provisionprofile", ec) ? "app_store"
                                                                                              : "direct_download";
        }
        // The parent of the root is the root itself and is not empty, so without this check the
        // loop would never end.
        if (folder == folder.parent_path()) break;
    }
    return "direct_download";
}

contracts::AnalyticsLaunchState StorageService::consume_analytics_launch_state() {
    // Both flags are read before they are set, so the first call reports true for each and later
    // calls report false. The flags are set even if the save fails, in which case a restart can
    // report them again.
    const bool installed = state_.analytics_app_installed_tracked;
    const bool first_open = state_.analytics_app_first_open_tracked;
    std::string channel = install_channel(std::getenv("TARNIVELL_DISTRIBUTION_CHANNEL"), deps_.executable_path);
    state_.analytics_app_installed_tracked = true;
    state_.analytics_app_first_open_tracked = true;
    save_or_log();
    return contracts::AnalyticsLaunchState{!installed, !first_open, std::move(channel)};
}

}  // namespace tarnivell::storage
