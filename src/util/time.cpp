/*
 * Clock readings become whole milliseconds since the epoch, as a number or as text, with times
 * before the epoch handled apart.
 */
#include "util/time.hpp"

namespace tarnivell::commands {

std::optional<std::string> system_time_to_millis_string(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    // This must come before the cast to unsigned, where -1 ms would turn into
    // 18446744073709551615. Testing the unrounded duration also catches -0.5 ms, which
    // duration_cast would round to 0.
    if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return std::to_string(static_cast<std::uint64_t>(millis));
}

}  // namespace tarnivell::commands

namespace tarnivell::util {

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string now_millis_string() {
    return commands::system_time_to_millis_string(std::chrono::system_clock::now()).value_or("0");
}

}  // namespace tarnivell::util
