#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/source.hpp"

// ONVIF WS-Discovery: one multicast Probe for network video transmitters, replies
// collected for 1.8 s, each turned into a device by plain text search.
namespace tarnivell::onvif {

// Blocking, about 2 s; an empty list when nobody answers.
[[nodiscard]] Result<std::vector<contracts::OnvifDiscoveryDevice>> discover_onvif_devices();

// The Probe datagram with its message id made from the given milliseconds.
std::string build_probe(std::uint64_t millis);

// One reply datagram as a device, or none when it lacks what a device needs.
std::optional<contracts::OnvifDiscoveryDevice> device_from_reply(std::string_view datagram);

// The text of <d:Name>, <wsa:Name>, <wsadis:Name>, <dn:Name> or <Name>, trimmed.
std::optional<std::string> extract_xml_value(std::string_view xml, std::string_view element);

// The value after "/{key}/" in the first scope that has a non-empty one ("%20" decoded).
std::optional<std::string> scope_value(const std::vector<std::string>& scopes, std::string_view key);

// The host of a service URL; none for a bracketed host without its closing bracket.
std::optional<std::string> host_from_service_url(std::string_view service_url);

// "permission_denied", "local_socket_in_use", "network_unreachable", "timeout" or
// "io_failure", from the system's error text.
std::string classify_onvif_io_reason(std::string_view error_text);

}  // namespace tarnivell::onvif
