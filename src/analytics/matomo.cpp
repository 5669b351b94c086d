/*
 * Decides which events and properties may be sent and turns them into a Matomo request body. The
 * caller looks up the event's rule, filters the properties with it, builds the parameter list from
 * what is left, and finally encodes that list as a form. The lists of allowed keys and the order
 * of the dimension keys are constant tables, so most changes to what is reported are made there.
 * The functions keep no state between calls; outside input comes only from the environment and the
 * system clock.
 */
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

// std::size counts the listed keys, so the array's length follows the list and need not be kept by
// hand.
#define TV_ROW(name, ...) constexpr std::array<std::string_view, std::size({__VA_ARGS__})> name = {__VA_ARGS__}
TV_ROW(kInstall, "install_channel"sv);
TV_ROW(kFirstOpen, "has_camera_permission"sv, "install_channel"sv);
TV_ROW(kSessionStarted, "launch_source"sv, "install_channel"sv);
TV_ROW(kSessionEnded, "session_duration_bucket"sv);
TV_ROW(kCameraConnected, "source_type"sv, "connection_count"sv, "is_reconnect"sv);
TV_ROW(kCameraDisconnected, "source_type"sv, "during_recording"sv);
TV_ROW(kSourceError, "source_type"sv, "error_code"sv);
TV_ROW(kLayout, "layout"sv);
TV_ROW(kFullscreen, "fullscreen_scope"sv);
TV_ROW(kEnabled, "enabled"sv);
TV_ROW(kPreviewMode, "preview_mode"sv);
TV_ROW(kSnapshotTaken, "source_type"sv, "format"sv, "save_location_type"sv);
TV_ROW(kRecordingStarted, "source_type"sv, "resolution"sv, "fps"sv);
TV_ROW(kRecordingStopped, "source_type"sv, "duration_bucket"sv);
TV_ROW(kAdjustment, "control_type"sv, "change_direction"sv);
TV_ROW(kSourceType, "source_type"sv);
TV_ROW(kLaunchSource, "launch_source"sv);
TV_ROW(kSessionDuration, "session_duration"sv);
TV_ROW(kDeviceCount, "device_count"sv);
TV_ROW(kSourceKind, "source_kind"sv);
TV_ROW(kResolutionFps, "resolution"sv, "fps"sv);
// Several failure events share this row, so a key added here is allowed for all of them.
TV_ROW(kErrorCode, "error_code"sv);
TV_ROW(kDuringRecording, "during_recording"sv);
TV_ROW(kHasAuth, "has_auth"sv);
TV_ROW(kStartupBucket, "startup_time_bucket"sv);
TV_ROW(kTimeoutMs, "timeout_ms"sv);
TV_ROW(kPreviewStarted, "source_type"sv, "resolution"sv);
TV_ROW(kReason, "reason"sv);
TV_ROW(kFormat, "format"sv);
TV_ROW(kSnapshotSucceeded, "format"sv, "save_location_type"sv);
TV_ROW(kRecordingCompleted, "duration_sec"sv, "file_size_bucket"sv);
TV_ROW(kMediaType, "media_type"sv);
TV_ROW(kEntryPoint, "entry_point"sv);
TV_ROW(kFeedbackSubmitted, "feedback_type"sv, "domain"sv, "industry"sv, "has_contact"sv);
TV_ROW(kNotificationType, "notification_type"sv);
#undef TV_ROW

// A plain empty span, because TV_ROW cannot deduce an element type from an empty list. With it,
// the filter drops every property of the event.
constexpr std::span<const std::string_view> kNone{};

// The length is written by hand: one row too many fails to compile, while one too few leaves a
// blank rule at the end. Change the 48 together with the rows.
const std::array<AnalyticsEventRule, 48> kRules = {{
    {"app_installed", kInstall},
    {"app_first_open", kFirstOpen},
    {"app_session_started", kSessionStarted},
    {"app_session_ended", kSessionEnded},
    {"camera_connected", kCameraConnected},
    {"camera_disconnected", kCameraDisconnected},
    {"camera_connect_failed", kSourceError},
    {"layout_changed", kLayout},
    {"fullscreen_toggled", kFullscreen},
    {"mirror_toggled", kEnabled},
    {"grid_toggled", kEnabled},
    {"crosshair_toggled", kEnabled},
    {"fit_fill_changed", kPreviewMode},
    {"snapshot_taken", kSnapshotTaken},
    {"recording_started", kRecordingStarted},
    {"recording_stopped", kRecordingStopped},
    {"recording_failed", kSourceError},
    {"adjustment_changed", kAdjustment},
    {"history_source_used", kSourceType},
    {"app_launched", kLaunchSource},
    {"app_closed", kSessionDuration},
    {"camera_permission_prompted", kNone},
    {"camera_permission_granted", kNone},
    {"camera_permission_denied", kNone},
    {"uvc_scan_completed", kDeviceCount},
    {"uvc_connect_started", kSourceKind},
    {"uvc_connect_succeeded", kResolutionFps},
    {"uvc_connect_failed", kErrorCode},
    {"device_detached", kDuringRecording},
    {"rtsp_connect_started", kHasAuth},
    {"rtsp_connect_succeeded", kStartupBucket},
    {"rtsp_connect_failed", kErrorCode},
    {"rtsp_timeout", kTimeoutMs},
    {"preview_started", kPreviewStarted},
    {"preview_failed", kErrorCode},
    {"preview_stopped", kReason},
    {"snapshot_started", kFormat},
    {"snapshot_succeeded", kSnapshotSucceeded},
    {"snapshot_failed", kErrorCode},
    {"recording_completed", kRecordingCompleted},
    {"recording_interrupted", kReason},
    {"recent_media_opened", kMediaType},
    {"reveal_in_finder", kMediaType},
    {"feedback_opened", kEntryPoint},
    {"feedback_submitted", kFeedbackSubmitted},
    {"feedback_submit_failed", kErrorCode},
    {"local_notification_shown", kNotificationType},
    {"local_notification_clicked", kNotificationType},
}};

// The order is a priority, as only the first key present is sent as dimension9. An event with both
// resolution and fps reports the resolution here and not the fps.
constexpr std::array<std::string_view, 26> kDimension9Keys = {"feature",          "layout",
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

// Also searched in order for a single match, though no row above allows two of these keys for one
// event.
constexpr std::array<std::string_view, 5> kDimension10Keys = {
    "duration_bucket", "session_duration_bucket", "duration_sec", "session_duration", "timeout_ms"};

// Dropped whatever the event's rule says, so adding one of these names to a row does not get it
// sent.
constexpr std::array<std::string_view, 5> kPathLikeKeys = {"url", "path", "rtsp_url", "full_path", "file_name"};

bool contains(std::span<const std::string_view> list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// Zero-padded to a fixed 16 digits: 255 becomes 00000000000000ff.
std::string hex16(std::uint64_t value) {
    return fmt::format("{:016x}", value);
}

// b must be from 1 to 63, since a shift by 64 bits is undefined; the hash below uses 13 to 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

}  // namespace

// An exact, case-sensitive match. The pointer refers to the constant table, so it stays valid for
// the whole run and the caller does not own it.
const AnalyticsEventRule* find_event_rule(std::string_view event_name) {
    for (const auto& rule : kRules)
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
            contains(rule.allowed, it->first) && !contains(kPathLikeKeys, it->first) && !looks_sensitive(it->second);
        // erase returns the element after the removed one, so the loop never steps on from an
        // iterator that is no longer valid.
        it = keep ? std::next(it) : properties.erase(it);
    }
    return properties;
}

// Encodes byte by byte in the form style: a space becomes + and a real plus sign becomes %2B, so
// the two stay distinct. Multi-byte UTF-8 characters give one escape per byte, é becoming %C3%A9.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type matters: as a negative char, a byte above 7F would give an index outside
    // kHex.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// SipHash with one round per 8-byte block and three at the end. The starting state is fixed, so
// equal bytes give the same result in every run; altering a constant, a rotation or the number of
// rounds would change every visitor id.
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
        // Bytes are put together lowest first by shifting, so the result does not depend on the
        // machine's byte order or on alignment.
        for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(p[i + static_cast<std::size_t>(k)]) << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The final block carries the length's low byte on top and the zero to seven leftover bytes
    // below. Ten input bytes give 0A in the top byte and the last two in the lowest 16 bits.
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

// The same anonymous id always yields the same 16 hex digits, the form Matomo takes for _id, and
// the raw id is not sent. The added FF byte is part of the hashed input: "abc" is hashed as 61 62
// 63 FF.
std::string visitor_id(std::string_view anonymous_id) {
    std::string bytes(anonymous_id);
    bytes.push_back(static_cast<char>(0xFF));
    return hex16(siphash13(bytes));
}

std::optional<std::string> config_value(const char* name, std::string_view default_value) {
    // An unset, blank or invalid UTF-8 variable falls through to the default, so setting one to
    // spaces does not switch the default off.
    if (const char* raw = std::getenv(name); raw != nullptr && util::is_valid_utf8(raw)) {
        std::string_view trimmed = util::trim(raw);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string_view fallback = util::trim(default_value);
    if (!fallback.empty()) return std::string(fallback);
    return std::nullopt;
}

// Expects properties that have already been through filter_event_properties, as nothing is checked
// again here. A camera_connected event with source_type rtsp, connection_count 2 and is_reconnect
// false gets rtsp in dimension6, 2 in dimension7 and is_reconnect:false in dimension9.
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
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDirect = {{
        {"dimension5", "install_channel"},
        {"dimension6", "source_type"},
        {"dimension7", "connection_count"},
        {"dimension8", "error_code"},
    }};
    // A missing property leaves its dimension out altogether instead of sending it blank.
    for (auto [dimension, key] : kDirect)
        if (auto it = kept.find(std::string(key)); it != kept.end()) params.emplace_back(dimension, it->second);

    // This start value stays when none of the keys is present, so dimension9 is sent with every
    // event, unlike dimension10 below.
    std::string dimension9 = "event:" + event;
    for (auto key : kDimension9Keys) {
        if (auto it = kept.find(std::string(key)); it != kept.end()) {
            dimension9 = fmt::format("{}:{}", key, it->second);
            break;
        }
    }
    params.emplace_back("dimension9", std::move(dimension9));
    for (auto key : kDimension10Keys) {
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
        // After the first pair the body holds at least an equals sign, so the emptiness test puts
        // separators only between pairs: idsite=2&rec=1.
        if (!body.empty()) body.push_back('&');
        body += percent_encode(name);
        body.push_back('=');
        body += percent_encode(value);
    }
    return body;
}

// Goes out as the rand parameter, which makes one request differ from the next.
std::string nanos_timestamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives a negative count, which is sent as 0.
    return nanos > 0 ? std::to_string(nanos) : "0";
}

}  // namespace tarnivell::analytics
