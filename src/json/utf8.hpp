#pragma once

#include <cstddef>
#include <string_view>

namespace tarnivell::json::utf8 {

// Length of the well-formed UTF-8 sequence that starts at s[i] (a byte of
// 0x80 or more), or 0 when there is none. With `prefix`, the number of bytes
// that form the longest start of a valid sequence (at least 1) for a failure.
inline std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* prefix = nullptr) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        if (prefix != nullptr) *prefix = 1;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
        if (i + k >= s.size() || b < lo || b > hi) {
            if (prefix != nullptr) *prefix = k;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

}  // namespace tarnivell::json::utf8
