#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"

// The text rules the storage module applies, on top of util's Unicode helpers.
namespace tarnivell::storage::text {

inline std::string trim(std::string_view s) {
    return std::string(util::trim(s));
}
inline bool is_blank(std::string_view s) {
    return util::is_blank(s);
}
inline std::string lower(std::string_view s) {
    return util::to_lower(s);
}
inline std::string lossy_utf8(std::string_view s) {
    return util::utf8_lossy(s);
}
inline bool valid_utf8(std::string_view s) {
    return util::is_valid_utf8(s);
}
// The first `count` Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count);

}  // namespace tarnivell::storage::text
