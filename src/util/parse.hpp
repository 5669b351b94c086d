#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnivell::util {

// Whether one "+" may stand before the number ("+42"), as numbers typed by
// users or printed by tools sometimes carry.
enum class LeadingPlus { refused, allowed };

// Decimal digits only, the whole text, within range: "42" and "007" but not "",
// "-1", " 42", "42x", "0x10" or "4294967296".
std::optional<std::uint32_t> parse_u32(std::string_view text, LeadingPlus plus = LeadingPlus::refused);

// A decimal number in std::from_chars' general form over the whole text: "1.5",
// "-2", "1e3", ".5", "inf", "nan"; no spaces, no trailing junk, no hex.
// Out-of-range values ("1e999") are none.
std::optional<double> parse_double(std::string_view text, LeadingPlus plus = LeadingPlus::refused);

}  // namespace tarnivell::util
