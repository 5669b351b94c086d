#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnivell::util {

// Removes leading and trailing Unicode White_Space code points.
std::string_view trim(std::string_view text);

// True when the text is empty after trim().
bool is_blank(std::string_view text);

// Full Unicode lower-casing (locale-independent, with final-sigma handling).
std::string to_lower(std::string_view text);

// Lower-cases A-Z only and leaves every other byte as it is: for protocol
// names, keywords and file extensions, where Unicode rules must not apply.
std::string ascii_lower(std::string_view text);

// The ASCII white space bytes: space, tab, line feed, carriage return, vertical
// tab and form feed.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The code point of the UTF-8 sequence at byte `i`, moving `i` past it (past the
// bad bytes when it is invalid, then the result is negative).
std::int32_t next_code_point(std::string_view bytes, std::int32_t& i);

// True when the bytes are well-formed UTF-8: no overlong forms, no UTF-16
// surrogates, nothing above U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// utf8_lossy() followed by trim(): how the output of external programs is read.
std::string program_text(std::string_view bytes);

}  // namespace tarnivell::util
