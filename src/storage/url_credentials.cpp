#include "storage/url_credentials.hpp"

#include <string_view>
#include <vector>

#include "rtsp_error/rtsp_error.hpp"
#include "util/text.hpp"

namespace tarnivell::storage {

using contracts::RtspHistoryEntry;
using contracts::WorkspacePreset;

namespace {

bool present(const std::optional<std::string>& value) {
    return value && !value->empty();
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the address's user part ends within `rest` (the text after the
// scheme's slashes, or a bare "user:pass@host"): the last "@" before the path,
// as the URL rules read it, so a password holding "@" goes whole.
std::size_t user_part_end(std::string_view rest) {
    return rest.substr(0, rest.find_first_of("/?#")).rfind('@');
}

// The starts of the addresses written with a scheme ("rtsp://", "http:/", any
// scheme) in one run of text without white space.
std::vector<std::size_t> scheme_starts(std::string_view run) {
    std::vector<std::size_t> starts;
    for (std::size_t colon = run.find(":/"); colon != std::string_view::npos; colon = run.find(":/", colon + 1)) {
        std::size_t start = colon;
        while (start > 0 && is_scheme_char(run[start - 1])) --start;
        while (start < colon && !is_alpha(run[start])) ++start;
        if (start == colon) continue;
        if (!starts.empty() && start <= starts.back()) continue;
        starts.push_back(start);
    }
    return starts;
}

// One run of text without white space, each address in it without its user part.
std::string without_user_parts(std::string_view run) {
    const auto starts = scheme_starts(run);
    std::string out;
    // What stands before the first scheme: a bare "user:pass@host" loses its
    // user part; "name@host" holds no password and stays.
    const std::string_view head = run.substr(0, starts.empty() ? run.size() : starts.front());
    const std::size_t head_at = user_part_end(head);
    if (head_at != std::string_view::npos && head.substr(0, head_at).find(':') != std::string_view::npos) {
        out.append(head.substr(head_at + 1));
    } else {
        out.append(head);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : run.size();
        const std::string_view address = run.substr(starts[i], end - starts[i]);
        std::size_t authority = address.find(':') + 1;
        while (authority < address.size() && address[authority] == '/') ++authority;
        const std::size_t at = user_part_end(address.substr(authority));
        out.append(address.substr(0, authority));
        out.append(at == std::string_view::npos ? address.substr(authority) : address.substr(authority + at + 1));
    }
    return out;
}

}  // namespace

void strip_userinfo(std::string& text) {
    if (text.find('@') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (util::is_ascii_space(text[pos])) {
            out.push_back(text[pos++]);
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !util::is_ascii_space(text[end])) ++end;
        out.append(without_user_parts(std::string_view(text).substr(pos, end - pos)));
        pos = end;
    }
    text = std::move(out);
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
    if (split.had_userinfo) {
        entry.url = std::move(split.url);
        if (split.username || split.password) {
            if (!entry.auth) entry.auth.emplace();
            if (!present(entry.auth->username) && split.username) entry.auth->username = std::move(split.username);
            if (!present(entry.auth->password) && split.password) entry.auth->password = std::move(split.password);
        }
    }
    // Another scheme's user part (or one written after text) has no field to move to.
    strip_userinfo(entry.url);
    if (entry.auth) strip_userinfo(entry.auth->username);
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
        strip_userinfo(profile.resolution);
    }
}

void drop_url_credentials(contracts::WorkspacePresetSourceProfile& profile) {
    if (profile.rtsp_url) {
        auto split = rtsp_error::split_rtsp_userinfo(*profile.rtsp_url);
        if (split.had_userinfo) {
            profile.rtsp_url = std::move(split.url);
            if (!present(profile.rtsp_auth_username) && split.username) {
                profile.rtsp_auth_username = std::move(split.username);
            }
        }
    }
    strip_userinfo(profile.rtsp_url);
    strip_userinfo(profile.rtsp_auth_username);
}

}  // namespace tarnivell::storage
