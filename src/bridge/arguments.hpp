#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnivell::bridge {

// The arguments of one call from the JSON text a shell received, read by the
// project's own reader (its syntax rules and nesting limit), so the window and
// the headless runner accept and refuse the same calls. On failure, the text
// the call is rejected with.
std::expected<nlohmann::json, std::string> decode_call_arguments(std::string_view command, std::string_view text);

}  // namespace tarnivell::bridge
