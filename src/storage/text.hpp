#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text rules the storage module applies (Unicode trim and lower-casing,
// cutting to a number of characters, display form of byte strings).
namespace tarnivell::storage::text {

std::string trim(std::string_view s);
bool is_blank(std::string_view s);
std::string lower(std::string_view s);
// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
bool valid_utf8(std::string_view s);

}  // namespace tarnivell::storage::text
