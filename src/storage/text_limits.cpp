/*
 * Measures the texts of a history entry, a workspace preset or a settings patch against limits
 * counted in code points. Each overload gives a Checker the name of its record, feeds it the
 * fields in turn and returns its result, which is the first refusal or success. The message
 * carries the field's key and the limit but not the text, so an overlong password is not repeated
 * in it.
 */
#include "storage/text_limits.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/text.hpp"

namespace tarnivell::storage {
namespace {

bool longer_than(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return false;  // never more characters than bytes
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    std::size_t count = 0;
    while (i < n) {
        (void)util::next_code_point(text, i);
        // Stops one past the limit instead of counting to the end. With a limit of 3, four
        // two-byte characters pass the byte test above and are refused at the fourth.
        if (++count > limit) return true;
    }
    return false;
}

// Checks texts in order and keeps the first refusal.
class Checker {
public:
    // Keeps a view, not a copy, so the record name must outlive the checker; the callers below
    // pass string literals.
    explicit Checker(std::string_view record) : record_(record) {}

    void text(std::string_view key, std::string_view value, std::size_t limit = kMaxTextChars) {
        // Once a refusal is held, later texts are not even measured, so the order of the calls
        // decides which field is reported.
        if (!result_ || !longer_than(value, limit)) return;
        result_ = fail(codes::CAMERA_OPEN_FAILED,
                       fmt::format("The {} of {} may hold at most {} characters.", key, record_, limit));
    }
    void optional_text(std::string_view key, const std::optional<std::string>& value,
                       std::size_t limit = kMaxTextChars) {
        if (value) text(key, *value, limit);
    }

    Status result() const { return result_; }

private:
    std::string_view record_;
    Status result_;
};

}  // namespace

Status check_text_lengths(const contracts::RtspHistoryEntry& entry) {
    Checker check("an RTSP history entry");
    check.text("sourceId", entry.source_id);
    check.text("displayName", entry.display_name);
    check.text("url", entry.url, kMaxAddressChars);
    if (entry.auth) {
        check.optional_text("auth.username", entry.auth->username);
        check.optional_text("auth.password", entry.auth->password);
    }
    check.text("lastConnectedAt", entry.last_connected_at);
    return check.result();
}

Status check_text_lengths(const contracts::WorkspacePreset& preset) {
    Checker check("a workspace preset");
    check.text("id", preset.id);
    // An empty slot passes. The slots share one key, so the message does not tell which of them
    // was too long.
    for (const auto& slot : preset.slot_source_ids) check.optional_text("slotSourceIds", slot);
    for (const auto& profile : preset.source_profiles) {
        check.text("sourceProfiles.sourceId", profile.source_id);
        check.text("sourceProfiles.displayName", profile.display_name);
        check.optional_text("sourceProfiles.resolution", profile.resolution);
        check.optional_text("sourceProfiles.rtspUrl", profile.rtsp_url, kMaxAddressChars);
        check.optional_text("sourceProfiles.rtspAuthUsername", profile.rtsp_auth_username);
    }
    check.text("createdAt", preset.created_at);
    check.text("updatedAt", preset.updated_at);
    return check.result();
}

// The appearance, naming template and archive rule are not measured here: update_app_settings
// itself reduces them to a fixed word or cuts them to 96 characters.
Status check_text_lengths(const contracts::AppSettingsPatch& patch) {
    Checker check("the settings");
    check.optional_text("defaultSnapshotFormat", patch.default_snapshot_format);
    check.optional_text("mediaDirectoryMode", patch.media_directory_mode);
    check.optional_text("locale", patch.locale);
    if (patch.shortcut_bindings) {
        const auto& keys = *patch.shortcut_bindings;
        check.text("shortcutBindings.capture", keys.capture);
        check.text("shortcutBindings.toggleFullscreen", keys.toggle_fullscreen);
        check.text("shortcutBindings.toggleMirror", keys.toggle_mirror);
        check.text("shortcutBindings.toggleGuideGrid", keys.toggle_guide_grid);
        check.text("shortcutBindings.toggleCrosshair", keys.toggle_crosshair);
    }
    return check.result();
}

}  // namespace tarnivell::storage
