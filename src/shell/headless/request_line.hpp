#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// One request line of the headless runner, {"id":1,"cmd":"get_app_settings","args":{}}
// or with "bytes":"<base64>" instead of "args".
namespace tarnivell::shell::headless {

// Its id (any JSON value), the command name, and the arguments as text for the
// bridge's own decoding, or a byte payload.
struct Request {
    nlohmann::json id = nullptr;
    std::optional<nlohmann::json> cmd;
    std::optional<std::string_view> args;  // a view into the line
    std::optional<nlohmann::json> bytes;
};

// The line's object is read here; the value of "args" is only delimited (by its
// quotes and brackets, with no nesting limit and no look inside its strings) and
// handed on as text, so the bridge's decoding alone judges the arguments, as in the
// window: a bad string in them is answered with the call's id and the window's text.
// What was read before a failure stays in `request`: a line cut short (or cut
// at its limit) is still answered with its id, and its command is known.
std::expected<void, std::string> read_request(std::string_view line, Request& request);

// The command's name, or null when "cmd" is missing or no string.
const std::string* command_of(const Request& request);

}  // namespace tarnivell::shell::headless
