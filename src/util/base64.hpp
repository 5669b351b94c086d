#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivell::util {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), "=" padded.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict standard decoding: canonical padding required, trailing bits must be
// zero, no white space or URL-safe letters. The error is the decoder's
// description of the first fault: "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {symbols}", "Invalid last symbol {byte}, offset {offset}."
// or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

}  // namespace tarnivell::util
