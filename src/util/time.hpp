#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnivell::commands {

// Whole milliseconds since the Unix epoch as decimal text (rounded down);
// none for a time before the epoch.
std::optional<std::string> system_time_to_millis_string(std::chrono::system_clock::time_point time);

}  // namespace tarnivell::commands

namespace tarnivell::util {

// Milliseconds since the Unix epoch now; 0 before the epoch.
std::uint64_t now_millis();

// now_millis() as decimal text ("0" before the epoch).
std::string now_millis_string();

}  // namespace tarnivell::util
