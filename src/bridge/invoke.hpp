#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnivell::bridge {

// The answer channel of one call: exactly one of the two is called, exactly once,
// possibly from another thread (async commands). Both take compact JSON text.
struct Responder {
    std::function<void(std::string json)> resolve;
    std::function<void(std::string json)> reject;
};

// Raw byte payload, as some senders deliver instead of a JSON value.
using BytesPayload = std::vector<std::uint8_t>;

// One named call as the shell delivers it.
struct Invoke {
    std::string command;
    std::variant<nlohmann::json, BytesPayload> args;
    Responder responder;
};

}  // namespace tarnivell::bridge
