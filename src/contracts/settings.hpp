/*
 * Declares the settings records and pairs each with a constexpr table that maps its C++ members to
 * JSON keys. AppSettings holds the full set and embeds ShortcutBindings and
 * RecordingAutomationSettings by value, so copying it copies everything. AppSettingsPatch repeats
 * the same eight settings as optionals to carry a partial change. The in-class initializers are
 * the source of the defaults, and the tables are the source of the key names. A new setting
 * therefore needs a member and a table row in both AppSettings and AppSettingsPatch.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/record.hpp"

namespace tarnivell::contracts {

// The key bound to each of the five workspace actions, as the page names keys.
struct ShortcutBindings {
    std::string capture = "Space";
    std::string toggle_fullscreen = "Enter";
    std::string toggle_mirror = "M";
    std::string toggle_guide_grid = "G";
    std::string toggle_crosshair = "C";

    // The empty braces run the in-class initializers above, so a default is changed there and
    // nowhere else.
    static ShortcutBindings make_default() { return {}; }
    friend bool operator==(const ShortcutBindings&, const ShortcutBindings&) = default;
};

// The parameter is a tag that selects the overload by type, so the table can be obtained without
// building a ShortcutBindings. Argument-dependent lookup finds it because the template argument
// belongs to this namespace.
constexpr auto json_record(std::type_identity<ShortcutBindings>) {
    using R = ShortcutBindings;
    // The string is the key in JSON and the pointer names the C++ member. Renaming a member leaves
    // stored settings readable, while changing a key does not.
    return json::record("ShortcutBindings",
                        json::required("capture", &R::capture),
                        json::required("toggleFullscreen", &R::toggle_fullscreen),
                        json::required("toggleMirror", &R::toggle_mirror),
                        json::required("toggleGuideGrid", &R::toggle_guide_grid),
                        json::required("toggleCrosshair", &R::toggle_crosshair));
}

// Timed recordings run by the page; the core only stores them.
struct RecordingAutomationSettings {
    bool enabled = false;
    std::uint64_t start_delay_sec = 0;
    // Five minutes, well inside the default max_recording_duration_sec of 1800 in AppSettings.
    // Nothing in these types ties the two values together.
    std::uint64_t planned_duration_sec = 300;
    // Kept as plain text with its braces; no placeholder is expanded here.
    std::string naming_template = "{date}-{time}-{source}";
    std::string archive_rule = "source";

    static RecordingAutomationSettings make_default() { return {}; }
    friend bool operator==(const RecordingAutomationSettings&, const RecordingAutomationSettings&) = default;
};

constexpr auto json_record(std::type_identity<RecordingAutomationSettings>) {
    using R = RecordingAutomationSettings;
    return json::record("RecordingAutomationSettings",
                        json::required("enabled", &R::enabled),
                        json::required("startDelaySec", &R::start_delay_sec),
                        json::required("plannedDurationSec", &R::planned_duration_sec),
                        json::required("namingTemplate", &R::naming_template),
                        json::required("archiveRule", &R::archive_rule));
}

// The user settings, stored under `settings` in the state file.
struct AppSettings {
    std::string default_snapshot_format = "jpg";
    std::string media_directory_mode = "default_media_dir";
    // 1800 seconds is 30 minutes.
    std::uint64_t max_recording_duration_sec = 1800;
    bool telemetry_enabled = true;
    std::string locale = "system";
    std::string appearance = "system";
    ShortcutBindings shortcut_bindings;
    RecordingAutomationSettings recording_automation;

    static AppSettings make_default() { return {}; }
    // Compares members in declaration order, including the nested records through their own
    // operators. A member added later joins the comparison without an edit here.
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

constexpr auto json_record(std::type_identity<AppSettings>) {
    using R = AppSettings;
    // Two rows use with_default and the other six use required, so the choice between them matters
    // when a row is added.
    return json::record("AppSettings",
                        json::required("defaultSnapshotFormat", &R::default_snapshot_format),
                        json::required("mediaDirectoryMode", &R::media_directory_mode),
                        json::with_default("maxRecordingDurationSec", &R::max_recording_duration_sec),
                        json::required("telemetryEnabled", &R::telemetry_enabled),
                        json::required("locale", &R::locale),
                        json::required("appearance", &R::appearance),
                        json::required("shortcutBindings", &R::shortcut_bindings),
                        json::with_default("recordingAutomation", &R::recording_automation));
}

// A partial AppSettings (argument of update_app_settings): an absent or null
// key leaves that setting unchanged. Nested records must be complete.
struct AppSettingsPatch {
    std::optional<std::string> default_snapshot_format;
    std::optional<std::string> media_directory_mode;
    std::optional<std::uint64_t> max_recording_duration_sec;
    // An empty optional and an engaged false mean different things: the first leaves telemetry as
    // it is, the second turns it off. Code applying the patch must test has_value and not the
    // value itself.
    std::optional<bool> telemetry_enabled;
    std::optional<std::string> locale;
    std::optional<std::string> appearance;
    // Replaces the bindings as a unit, so changing one key means sending all five.
    std::optional<ShortcutBindings> shortcut_bindings;
    std::optional<RecordingAutomationSettings> recording_automation;

    friend bool operator==(const AppSettingsPatch&, const AppSettingsPatch&) = default;
};

constexpr auto json_record(std::type_identity<AppSettingsPatch>) {
    using R = AppSettingsPatch;
    // The keys match those of AppSettings one for one, so a patch is a subset of the full object;
    // a key spelled differently here would no longer name the same setting.
    return json::record("AppSettingsPatch",
                        json::optional("defaultSnapshotFormat", &R::default_snapshot_format),
                        json::optional("mediaDirectoryMode", &R::media_directory_mode),
                        json::optional("maxRecordingDurationSec", &R::max_recording_duration_sec),
                        json::optional("telemetryEnabled", &R::telemetry_enabled),
                        json::optional("locale", &R::locale),
                        json::optional("appearance", &R::appearance),
                        json::optional("shortcutBindings", &R::shortcut_bindings),
                        json::optional("recordingAutomation", &R::recording_automation));
}

}  // namespace tarnivell::contracts
