/*
 * Both parsers share one template that yields a number only when std::from_chars reads the text to
 * its last byte without an error.
 */
#include "util/parse.hpp"

#include <charconv>
#include <system_error>

namespace tarnivell::util {
namespace {

template <class T>
std::optional<T> parse_whole(std::string_view text, LeadingPlus plus) {
    if (plus == LeadingPlus::allowed && text.starts_with('+')) text.remove_prefix(1);
    // from_chars takes no "+" itself, so a second one is refused here.
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error code covers text with no number and values out of range; the end pointer covers
    // leftovers, as in "42x", where parsing stops at the "x".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text, LeadingPlus plus) {
    return parse_whole<std::uint32_t>(text, plus);
}

std::optional<double> parse_double(std::string_view text, LeadingPlus plus) {
    return parse_whole<double>(text, plus);
}

}  // namespace tarnivell::util
