/*
 * Parses a call's argument text into JSON, or gives a rejection naming the command and the
 * parser's error.
 */
#include "bridge/arguments.hpp"

#include <fmt/format.h>

#include "json/json.hpp"

namespace tarnivell::bridge {

std::expected<nlohmann::json, std::string> decode_call_arguments(std::string_view command, std::string_view text) {
    auto value = json::parse(text);
    if (!value) {
        return std::unexpected(
            fmt::format("invalid args for command `{}`: the arguments are not JSON: {}", command, value.error()));
    }
    // Returning plain `*value`, an lvalue, would copy the whole tree.
    return std::move(*value);
}

}  // namespace tarnivell::bridge
