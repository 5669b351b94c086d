#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The pure pieces of a Matomo tracking request: the event whitelist, the
// property filter, the visitor id, the parameter list and its form encoding.
namespace tarnivell::analytics {

using Properties = std::map<std::string, std::string>;
using Params = std::vector<std::pair<std::string, std::string>>;

struct AnalyticsEventRule {
    std::string_view event;
    std::span<const std::string_view> allowed;
};

// The row whose name equals `event_name` byte for byte, or null.
const AnalyticsEventRule* find_event_rule(std::string_view event_name);

// True when the value, trimmed and lower-cased, holds "rtsp://", begins with
// "/" or "~/", or holds a backslash.
bool looks_sensitive(std::string_view value);

// Keeps the pairs the rule allows whose key is not a path-like name and whose
// value does not look sensitive; kept values pass unchanged.
Properties filter_event_properties(const AnalyticsEventRule& rule, Properties properties);

// Byte-wise form encoding: letters, digits and "-._~" pass, a space is "+",
// every other byte is "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// SipHash-1-3 (zero keys) of the id's bytes followed by 0xFF, as 16 hex digits.
std::uint64_t siphash13(std::string_view bytes);
std::string visitor_id(std::string_view anonymous_id);

// The variable's value trimmed when not empty, else the default trimmed when
// not empty, else nothing. Unset or non-UTF-8 values count as absent.
std::optional<std::string> config_value(const char* name, std::string_view default_value);

struct ProviderIdentity {
    std::string app_version;
    std::string build_number;
    std::string platform;
    std::string arch;
};

// The 16 fixed parameters and the optional dimensions, in sending order.
Params build_matomo_params(const ProviderIdentity& identity, std::string_view id_site, std::string_view anonymous_id,
                           std::string_view locale, std::string_view event_name, const Properties& kept,
                           std::string_view timestamp);

// "name=value" pairs, both percent-encoded, joined with "&".
std::string encode_form_body(const Params& params);

// Nanoseconds since the Unix epoch as decimal text; "0" before the epoch.
std::string nanos_timestamp();

}  // namespace tarnivell::analytics
