#include "storage/text.hpp"

#include <unicode/utf8.h>

namespace tarnivell::storage::text {
namespace {

UChar32 next(std::string_view s, int32_t& i) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

}  // namespace

std::string first_chars(std::string_view s, std::size_t count) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    std::size_t taken = 0;
    while (i < n && taken < count) {
        next(s, i);
        ++taken;
    }
    return std::string(s.substr(0, static_cast<std::size_t>(i)));
}

}  // namespace tarnivell::storage::text
