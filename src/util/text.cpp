/*
 * Trimming, validation and lossy decoding walk UTF-8 one code point at a time, mostly through
 * next_code_point(), which wraps ICU's macro and reports malformed bytes as a negative value. Each
 * caller decides what that value means: trim() stops there, is_valid_utf8() fails and utf8_lossy()
 * substitutes. Offsets are int32_t because ICU's are, so lengths must fit in that type.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

// ICU's UTF-8 macros cast in C style.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace tarnivell::util {

std::string_view trim(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        const UChar32 c = next_code_point(text, next);
        // Malformed bytes count as content, so they end the trimming and stay in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t prev = end;
        UChar32 c = 0;
        // Passing start as the lower limit keeps the backward step out of what the first loop
        // removed. For text that is all white space, start already equals length and this loop
        // never runs.
        U8_PREV(s, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // For pure ASCII the root locale changes only A-Z, so the byte loop gives the same result
    // without a round trip through UTF-16.
    if (ascii) return ascii_lower(text);
    std::string out;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::int32_t next_code_point(std::string_view bytes, std::int32_t& i) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<int32_t>(bytes.size()), c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro
    return c;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        if (next_code_point(bytes, i) < 0) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    const auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        if (next_code_point(bytes, i) < 0) {
            // The index has already moved past the bad bytes, so the loop goes on: "a\xFF" "b"
            // becomes "a", U+FFFD, "b".
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

std::string program_text(std::string_view bytes) {
    // trim() returns a view into the temporary string, which lives until the end of this
    // statement, so the copy must be made here.
    return std::string(trim(utf8_lossy(bytes)));
}

}  // namespace tarnivell::util
