#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Substitutes for paths and camera URLs in the diagnostic package: nothing
// that says where files live or how a camera is reached leaves these.
namespace tarnivell::diagnostics {

inline constexpr std::string_view kRedactedPath = "<redacted-path>";

// The placeholder, plus "." and the lower-cased extension when there is one.
std::string redact_path(std::string_view path);

// The placeholder, plus "/" and the final component when there is one.
std::string redact_path_with_basename(std::string_view path);

struct NetworkEndpointHint {
    std::string scheme;
    std::string host_type;  // unknown, hostname, ipv4_private, ipv4_public, ipv6_local, ipv6_global
    std::optional<std::uint16_t> port;
    std::size_t path_depth = 0;
    bool has_inline_credentials = false;
    bool looks_like_onvif = false;

    friend bool operator==(const NetworkEndpointHint&, const NetworkEndpointHint&) = default;
};

NetworkEndpointHint sanitize_endpoint(std::string_view url, std::string_view default_scheme);

// The six keys; nlohmann objects keep them in ascending order.
nlohmann::json to_json(const NetworkEndpointHint& hint);

}  // namespace tarnivell::diagnostics
