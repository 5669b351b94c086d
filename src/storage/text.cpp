/*
 * Cuts UTF-8 text after a number of code points instead of bytes, so a multi-byte character stays
 * whole or is left out.
 */
#include "storage/text.hpp"

#include "util/text.hpp"

namespace tarnivell::storage::text {

std::string first_chars(std::string_view s, std::size_t count) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    std::size_t taken = 0;
    while (i < n && taken < count) {
        (void)util::next_code_point(s, i);
        ++taken;
    }
    return std::string(s.substr(0, static_cast<std::size_t>(i)));
}

}  // namespace tarnivell::storage::text
