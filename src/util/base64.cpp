/*
 * Turns bytes into padded Base64 text and back. Encoding packs three bytes into a 24-bit number
 * and cuts it into four 6-bit indexes. Decoding reverses this through a lookup table, taking the
 * complete quads first and leaving the last 0 to 4 characters to separate checks of padding and
 * leftover bits. The first check that fails ends decoding with its message.
 */
#include "util/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace tarnivell::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Slots outside the alphabet stay invalid, so a lookup by byte needs no range check. The pad
// character is among them, which rejects it inside the body quads.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(size_t offset, std::uint8_t byte) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Bytes 1, 2, 3 make n = 0x010203, whose 6-bit groups 0, 16, 8, 3 give "AQID".
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    // One leftover byte fills two symbols and two bytes fill three; the unused low bits are zero,
    // as the decoder demands.
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kPad);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const size_t len = text.size();
    const size_t rem = len % 4;

    // A lone trailing symbol that is not in the alphabet (a line break, say) is
    // named before anything else.
    if (rem == 1) {
        const std::uint8_t last = in[len - 1];
        if (last != kPad && kTable[last] == kInvalid) return std::unexpected(invalid_symbol(len - 1, last));
    }

    // Every complete quad but the last one, which may carry padding.
    size_t body = len - rem;
    // For "AQID" body becomes 0, so its only quad goes through the tail checks.
    if (rem == 0 && body >= 4) body -= 4;

    std::vector<std::uint8_t> out;
    out.reserve(len / 4 * 3 + 3);
    for (size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            const std::uint8_t m = kTable[in[i + k]];
            if (m == kInvalid) return std::unexpected(invalid_symbol(i + k, in[i + k]));
            n = (n << 6) | m;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }

    // The final 0 to 4 bytes.
    std::array<std::uint8_t, 4> morsels{};
    size_t morsel_count = 0;
    size_t padding = 0;
    size_t first_padding = 0;
    std::uint8_t last_symbol = 0;
    for (size_t k = 0; body + k < len; ++k) {
        const std::uint8_t b = in[body + k];
        if (b == kPad) {
            // Two symbols must precede any padding, as one holds only 6 bits of a byte.
            if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
            if (padding == 0) first_padding = k;
            ++padding;
            continue;
        }
        // A symbol after padding is blamed on the first pad: "QQ=Q" reports offset 2.
        if (padding > 0) return std::unexpected(invalid_symbol(body + first_padding, static_cast<std::uint8_t>(kPad)));
        last_symbol = b;
        const std::uint8_t m = kTable[b];
        if (m == kInvalid) return std::unexpected(invalid_symbol(body + k, b));
        morsels[morsel_count++] = m;
    }
    // "AQIDA" stops here with length 5, while empty text passes and yields no bytes.
    if (len != 0 && morsel_count < 2)
        return std::unexpected(fmt::format("Invalid input length: {}", body + morsel_count));
    // Missing padding is refused too: "QQ" counts 2 and "QQ=" counts 3.
    if ((padding + morsel_count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

    const size_t bytes_out = morsel_count * 6 / 8;
    const std::uint32_t n = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                            (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    // The symbols sit at the top of n, so the mask covers the bits below the whole output bytes.
    // "QQ==" gives 0x41000000 and passes; "QR==" gives 0x41100000, whose bit 0x00100000 is left
    // over, so symbol 82 at offset 1 is refused.
    const std::uint32_t mask = bytes_out >= 4 ? 0 : (~std::uint32_t{0} >> (bytes_out * 8));
    if ((n & mask) != 0) {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + morsel_count - 1));
    }
    for (size_t k = 0; k < bytes_out; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
    return out;
}

}  // namespace tarnivell::util
