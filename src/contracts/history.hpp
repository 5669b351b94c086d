/*
 * Defines what is remembered between uses: RTSP sources with their credentials, and workspace
 * layouts with the profiles needed to reopen their sources. Each struct has a json_record overload
 * that fixes its JSON keys and says which may be missing. An RTSP entry nests credentials and a
 * preset nests source profiles, so a change to an inner record also changes the JSON of the outer
 * one.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "contracts/source.hpp"
#include "json/record.hpp"

namespace tarnivell::contracts {

// RTSP credentials; an object with neither key is still credentials.
struct AuthCredentials {
    std::optional<std::string> username;
    std::optional<std::string> password;

    friend bool operator==(const AuthCredentials&, const AuthCredentials&) = default;
};

constexpr auto json_record(std::type_identity<AuthCredentials>) {
    using R = AuthCredentials;
    return json::record(
        "AuthCredentials", json::optional("username", &R::username), json::optional("password", &R::password));
}

// A remembered RTSP source.
struct RtspHistoryEntry {
    std::string source_id;
    std::string display_name;
    std::string url;
    // Absence has two levels: with no `auth` key this is empty, while `{}` gives credentials whose
    // username and password are both empty. Test the outer optional first, then each member.
    std::optional<AuthCredentials> auth;
    std::string last_connected_at;  // ISO-8601 from the page, kept unchanged

    // Compares the connection time and credentials too, so two entries for the same source differ
    // once it has reconnected at another time. Use source_id to ask whether the source is the
    // same.
    friend bool operator==(const RtspHistoryEntry&, const RtspHistoryEntry&) = default;
};

constexpr auto json_record(std::type_identity<RtspHistoryEntry>) {
    using R = RtspHistoryEntry;
    return json::record("RtspHistoryEntry",
                        json::required("sourceId", &R::source_id),
                        json::required("displayName", &R::display_name),
                        json::required("url", &R::url),
                        json::optional("auth", &R::auth),
                        json::required("lastConnectedAt", &R::last_connected_at));
}

// How one source of a preset is reopened; never holds a password.
struct WorkspacePresetSourceProfile {
    std::string source_id;
    SourceType source_type = SourceType::uvc;
    std::string display_name;
    std::optional<std::string> resolution;
    std::optional<std::uint32_t> fps;
    // Both RTSP members are optional whatever source_type says; nothing in this record ties them
    // to the type, so readers must test them.
    std::optional<std::string> rtsp_url;
    std::optional<std::string> rtsp_auth_username;

    friend bool operator==(const WorkspacePresetSourceProfile&, const WorkspacePresetSourceProfile&) = default;
};

constexpr auto json_record(std::type_identity<WorkspacePresetSourceProfile>) {
    using R = WorkspacePresetSourceProfile;
    return json::record("WorkspacePresetSourceProfile",
                        json::required("sourceId", &R::source_id),
                        json::required("sourceType", &R::source_type),
                        json::required("displayName", &R::display_name),
                        json::optional("resolution", &R::resolution),
                        json::optional("fps", &R::fps),
                        json::optional("rtspUrl", &R::rtsp_url),
                        json::optional("rtspAuthUsername", &R::rtsp_auth_username));
}

// A saved workspace layout.
struct WorkspacePreset {
    std::string id;
    std::string name;
    std::uint8_t layout_mode = 1;
    // Counts from 0 and is not checked here against the number of slots: with two slots, 2 is
    // already past the end. Check it before using it as an index.
    std::uint64_t active_slot_index = 0;
    // The position is the slot, and an empty optional keeps a free slot's place. With "a", empty,
    // "c", source "c" stays at index 2; dropping the empty entry would move it to 1.
    std::vector<std::optional<std::string>> slot_source_ids;
    bool mirror_enabled = false;
    std::vector<WorkspacePresetSourceProfile> source_profiles;
    std::string created_at;  // ISO-8601 from the page, kept unchanged
    std::string updated_at;

    friend bool operator==(const WorkspacePreset&, const WorkspacePreset&) = default;
};

constexpr auto json_record(std::type_identity<WorkspacePreset>) {
    using R = WorkspacePreset;
    // The three keys with a default may be missing from a preset, which then has no slots, no
    // mirroring and no profiles. The other keys are required.
    return json::record("WorkspacePreset",
                        json::required("id", &R::id),
                        json::required("name", &R::name),
                        json::required("layoutMode", &R::layout_mode),
                        json::required("activeSlotIndex", &R::active_slot_index),
                        json::with_default("slotSourceIds", &R::slot_source_ids),
                        json::with_default("mirrorEnabled", &R::mirror_enabled),
                        json::with_default("sourceProfiles", &R::source_profiles),
                        json::required("createdAt", &R::created_at),
                        json::required("updatedAt", &R::updated_at));
}

}  // namespace tarnivell::contracts
