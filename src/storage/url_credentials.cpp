#include "storage/url_credentials.hpp"

#include "rtsp_error/rtsp_error.hpp"

namespace tarnivell::storage {

using contracts::RtspHistoryEntry;
using contracts::WorkspacePreset;

namespace {

bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

void strip_userinfo(std::string& text) {
    auto split = rtsp_error::split_rtsp_userinfo(text);
    if (split.had_userinfo) text = std::move(split.url);
}

void strip_userinfo(std::optional<std::string>& text) {
    if (text) strip_userinfo(*text);
}

void move_url_credentials(RtspHistoryEntry& entry) {
    strip_userinfo(entry.source_id);
    strip_userinfo(entry.display_name);
    // A time stamp holds no address; one given there anyway is kept without its password.
    strip_userinfo(entry.last_connected_at);
    auto split = rtsp_error::split_rtsp_userinfo(entry.url);
    if (!split.had_userinfo) return;
    entry.url = std::move(split.url);
    if (!split.username && !split.password) return;
    if (!entry.auth) entry.auth.emplace();
    if (!present(entry.auth->username) && split.username) entry.auth->username = std::move(split.username);
    if (!present(entry.auth->password) && split.password) entry.auth->password = std::move(split.password);
}

void strip_preset_userinfo(WorkspacePreset& preset) {
    strip_userinfo(preset.id);
    strip_userinfo(preset.name);
    // Time stamps hold no address; one given there anyway is kept without its password.
    strip_userinfo(preset.created_at);
    strip_userinfo(preset.updated_at);
    for (auto& slot : preset.slot_source_ids) strip_userinfo(slot);
    for (auto& profile : preset.source_profiles) {
        strip_userinfo(profile.source_id);
        strip_userinfo(profile.display_name);
    }
}

void drop_url_credentials(contracts::WorkspacePresetSourceProfile& profile) {
    if (!profile.rtsp_url) return;
    auto split = rtsp_error::split_rtsp_userinfo(*profile.rtsp_url);
    if (!split.had_userinfo) return;
    profile.rtsp_url = std::move(split.url);
    if (!present(profile.rtsp_auth_username) && split.username) profile.rtsp_auth_username = std::move(split.username);
}

}  // namespace tarnivell::storage
