#include "storage/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarnivell::storage::text {
namespace {

// Decodes one code point at i; -1 for an invalid sequence (i advances past it).
UChar32 next(std::string_view s, int32_t& i) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c;
}

}  // namespace

std::string trim(std::string_view s) {
    int32_t begin = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (begin < n) {
        int32_t j = begin;
        const UChar32 c = next(s, j);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = j;
    }
    int32_t end = n;
    while (end > begin) {
        // Step back to the lead byte of the last character, then decode it.
        int32_t j = end - 1;
        while (j > begin && (static_cast<unsigned char>(s[static_cast<std::size_t>(j)]) & 0xC0) == 0x80) --j;
        int32_t k = j;
        const UChar32 c = next(s, k);
        if (c < 0 || k != end || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = j;
    }
    return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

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

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        const int32_t start = i;
        const UChar32 c = next(s, i);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        if (next(s, i) < 0) return false;
    }
    return true;
}

}  // namespace tarnivell::storage::text
