#include "analytics/matomo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "util/text.hpp"

namespace tarnivell::analytics {
namespace {

using namespace std::string_view_literals;

#define TV_ROW(name, ...) constexpr std::array<std::string_view, std::size({__VA_ARGS__})> name = {__VA_ARGS__}
TV_ROW(k_install, "install_channel"sv);
TV_ROW(k_first_open, "has_camera_permission"sv, "install_channel"sv);
TV_ROW(k_session_started, "launch_source"sv, "install_channel"sv);
TV_ROW(k_session_ended, "session_duration_bucket"sv);
TV_ROW(k_camera_connected, "source_type"sv, "connection_count"sv, "is_reconnect"sv);
TV_ROW(k_camera_disconnected, "source_type"sv, "during_recording"sv);
TV_ROW(k_source_error, "source_type"sv, "error_code"sv);
TV_ROW(k_layout, "layout"sv);
TV_ROW(k_fullscreen, "fullscreen_scope"sv);
TV_ROW(k_enabled, "enabled"sv);
TV_ROW(k_preview_mode, "preview_mode"sv);
TV_ROW(k_snapshot_taken, "source_type"sv, "format"sv, "save_location_type"sv);
TV_ROW(k_recording_started, "source_type"sv, "resolution"sv, "fps"sv);
TV_ROW(k_recording_stopped, "source_type"sv, "duration_bucket"sv);
TV_ROW(k_adjustment, "control_type"sv, "change_direction"sv);
TV_ROW(k_source_type, "source_type"sv);
TV_ROW(k_launch_source, "launch_source"sv);
TV_ROW(k_session_duration, "session_duration"sv);
TV_ROW(k_device_count, "device_count"sv);
TV_ROW(k_source_kind, "source_kind"sv);
TV_ROW(k_resolution_fps, "resolution"sv, "fps"sv);
TV_ROW(k_error_code, "error_code"sv);
TV_ROW(k_during_recording, "during_recording"sv);
TV_ROW(k_has_auth, "has_auth"sv);
TV_ROW(k_startup_bucket, "startup_time_bucket"sv);
TV_ROW(k_timeout_ms, "timeout_ms"sv);
TV_ROW(k_preview_started, "source_type"sv, "resolution"sv);
TV_ROW(k_reason, "reason"sv);
TV_ROW(k_format, "format"sv);
TV_ROW(k_snapshot_succeeded, "format"sv, "save_location_type"sv);
TV_ROW(k_recording_completed, "duration_sec"sv, "file_size_bucket"sv);
TV_ROW(k_media_type, "media_type"sv);
TV_ROW(k_entry_point, "entry_point"sv);
TV_ROW(k_feedback_submitted, "feedback_type"sv, "domain"sv, "industry"sv, "has_contact"sv);
TV_ROW(k_notification_type, "notification_type"sv);
#undef TV_ROW

constexpr std::span<const std::string_view> k_none{};

const std::array<AnalyticsEventRule, 48> k_rules = {{
    {"app_installed", k_install},
    {"app_first_open", k_first_open},
    {"app_session_started", k_session_started},
    {"app_session_ended", k_session_ended},
    {"camera_connected", k_camera_connected},
    {"camera_disconnected", k_camera_disconnected},
    {"camera_connect_failed", k_source_error},
    {"layout_changed", k_layout},
    {"fullscreen_toggled", k_fullscreen},
    {"mirror_toggled", k_enabled},
    {"grid_toggled", k_enabled},
    {"crosshair_toggled", k_enabled},
    {"fit_fill_changed", k_preview_mode},
    {"snapshot_taken", k_snapshot_taken},
    {"recording_started", k_recording_started},
    {"recording_stopped", k_recording_stopped},
    {"recording_failed", k_source_error},
    {"adjustment_changed", k_adjustment},
    {"history_source_used", k_source_type},
    {"app_launched", k_launch_source},
    {"app_closed", k_session_duration},
    {"camera_permission_prompted", k_none},
    {"camera_permission_granted", k_none},
    {"camera_permission_denied", k_none},
    {"uvc_scan_completed", k_device_count},
    {"uvc_connect_started", k_source_kind},
    {"uvc_connect_succeeded", k_resolution_fps},
    {"uvc_connect_failed", k_error_code},
    {"device_detached", k_during_recording},
    {"rtsp_connect_started", k_has_auth},
    {"rtsp_connect_succeeded", k_startup_bucket},
    {"rtsp_connect_failed", k_error_code},
    {"rtsp_timeout", k_timeout_ms},
    {"preview_started", k_preview_started},
    {"preview_failed", k_error_code},
    {"preview_stopped", k_reason},
    {"snapshot_started", k_format},
    {"snapshot_succeeded", k_snapshot_succeeded},
    {"snapshot_failed", k_error_code},
    {"recording_completed", k_recording_completed},
    {"recording_interrupted", k_reason},
    {"recent_media_opened", k_media_type},
    {"reveal_in_finder", k_media_type},
    {"feedback_opened", k_entry_point},
    {"feedback_submitted", k_feedback_submitted},
    {"feedback_submit_failed", k_error_code},
    {"local_notification_shown", k_notification_type},
    {"local_notification_clicked", k_notification_type},
}};

constexpr std::array<std::string_view, 26> k_dimension9_keys = {"feature",          "layout",
                                                                "fullscreen_scope", "preview_mode",
                                                                "format",           "save_location_type",
                                                                "resolution",       "fps",
                                                                "control_type",     "change_direction",
                                                                "media_type",       "feedback_type",
                                                                "domain",           "industry",
                                                                "has_contact",      "entry_point",
                                                                "source_kind",      "startup_time_bucket",
                                                                "has_auth",         "notification_type",
                                                                "enabled",          "is_reconnect",
                                                                "during_recording", "reason",
                                                                "device_count",     "file_size_bucket"};

constexpr std::array<std::string_view, 5> k_dimension10_keys = {
    "duration_bucket", "session_duration_bucket", "duration_sec", "session_duration", "timeout_ms"};

constexpr std::array<std::string_view, 5> k_path_like_keys = {"url", "path", "rtsp_url", "full_path", "file_name"};

bool contains(std::span<const std::string_view> list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

std::string hex16(std::uint64_t value) {
    return fmt::format("{:016x}", value);
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

}  // namespace

const AnalyticsEventRule* find_event_rule(std::string_view event_name) {
    for (const auto& rule : k_rules)
        if (rule.event == event_name) return &rule;
    return nullptr;
}

bool looks_sensitive(std::string_view value) {
    std::string lower = util::to_lower(util::trim(value));
    return lower.find("rtsp://") != std::string::npos || lower.starts_with("/") || lower.starts_with("~/") ||
           lower.find('\\') != std::string::npos;
}

Properties filter_event_properties(const AnalyticsEventRule& rule, Properties properties) {
    for (auto it = properties.begin(); it != properties.end();) {
        bool keep =
            contains(rule.allowed, it->first) && !contains(k_path_like_keys, it->first) && !looks_sensitive(it->second);
        it = keep ? std::next(it) : properties.erase(it);
    }
    return properties;
}

std::string percent_encode(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0x0F]);
        }
    }
    return out;
}

std::uint64_t siphash13(std::string_view bytes) {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(p[i + static_cast<std::size_t>(k)]) << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
    for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string visitor_id(std::string_view anonymous_id) {
    std::string bytes(anonymous_id);
    bytes.push_back(static_cast<char>(0xFF));
    return hex16(siphash13(bytes));
}

std::optional<std::string> config_value(const char* name, std::string_view default_value) {
    if (const char* raw = std::getenv(name); raw != nullptr && util::is_valid_utf8(raw)) {
        std::string_view trimmed = util::trim(raw);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string_view fallback = util::trim(default_value);
    if (!fallback.empty()) return std::string(fallback);
    return std::nullopt;
}

Params build_matomo_params(const ProviderIdentity& identity, std::string_view id_site, std::string_view anonymous_id,
                           std::string_view locale, std::string_view event_name, const Properties& kept,
                           std::string_view timestamp) {
    std::string event(event_name);
    Params params = {
        {"idsite", std::string(id_site)},
        {"rec", "1"},
        {"apiv", "1"},
        {"send_image", "0"},
        {"url", "tarnivell://app/events/" + event},
        {"action_name", "Tarnivell / " + event},
        {"e_c", "tarnivell_app"},
        {"e_a", event},
        {"e_n", event},
        {"_id", visitor_id(anonymous_id)},
        {"lang", std::string(locale)},
        {"dimension1", identity.app_version},
        {"dimension2", identity.build_number},
        {"dimension3", identity.platform},
        {"dimension4", identity.arch},
        {"rand", std::string(timestamp)},
    };
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_direct = {{
        {"dimension5", "install_channel"},
        {"dimension6", "source_type"},
        {"dimension7", "connection_count"},
        {"dimension8", "error_code"},
    }};
    for (auto [dimension, key] : k_direct)
        if (auto it = kept.find(std::string(key)); it != kept.end()) params.emplace_back(dimension, it->second);

    std::string dimension9 = "event:" + event;
    for (auto key : k_dimension9_keys) {
        if (auto it = kept.find(std::string(key)); it != kept.end()) {
            dimension9 = fmt::format("{}:{}", key, it->second);
            break;
        }
    }
    params.emplace_back("dimension9", std::move(dimension9));
    for (auto key : k_dimension10_keys) {
        if (auto it = kept.find(std::string(key)); it != kept.end()) {
            params.emplace_back("dimension10", it->second);
            break;
        }
    }
    return params;
}

std::string encode_form_body(const Params& params) {
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body.push_back('&');
        body += percent_encode(name);
        body.push_back('=');
        body += percent_encode(value);
    }
    return body;
}

std::string nanos_timestamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos > 0 ? std::to_string(nanos) : "0";
}

}  // namespace tarnivell::analytics
