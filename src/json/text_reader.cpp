/*
 * Parses JSON text by moving one cursor, pos_, over a view of the input. Callers look at the next
 * character with peek, pick the matching read function, and walk containers with next_key or
 * next_element until these return 0 or -1. Failing steps record a message with a byte offset and
 * return false, and error() later turns the offset into a line and column. depth_left_ is shared
 * by all open containers: opening takes one level and closing gives it back.
 */
#include "json/text_reader.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace tarnivell::json {

namespace {

// Just the four characters JSON allows; the library's isspace would also accept others, such as
// the vertical tab.
bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for a character that is no hexadecimal digit, which hex4 in parse_string turns into
// "invalid escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; parse_string ensures this. For example
// 0xE9 becomes the bytes C3 A9, and 0x1F600 becomes F0 9F 98 80.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The escapes that stand for one character, and the characters they stand for.
constexpr std::string_view kEscapes = "\"\\/bfnrt";
// Both strings must keep the same order, since a position found in one indexes the other: n is at
// index 5 in kEscapes, and the line feed is at index 5 here.
constexpr std::string_view kEscaped = "\"\\/\b\f\n\r\t";

}  // namespace

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_int: return fmt::format("integer `{}`", n.u);
        case Number::Kind::negative_int: return fmt::format("integer `{}`", n.i);
        case Number::Kind::floating: break;
    }
    return fmt::format("floating point `{}`", float_text(n.f));
}

// Keeps only the first failure, so a later, less exact one cannot replace it. The constant false
// lets callers write `return fail_...`.
bool TextReader::fail_at(std::size_t offset, std::string message) {
    if (!failed_) {
        failed_ = true;
        error_offset_ = offset;
        message_ = std::move(message);
    }
    return false;
}

// For errors in what was already read: pos_ counts the bytes consumed, so the column is that of
// the last one.
bool TextReader::fail_here(std::string message) {
    return fail_at(pos_, std::move(message));
}

// For errors in the character about to be read, hence one further; at the end of the text the
// offset stays at its length.
bool TextReader::fail_peek(std::string message) {
    return fail_at(pos_ < text_.size() ? pos_ + 1 : text_.size(), std::move(message));
}

std::string TextReader::error() const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < error_offset_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("{} at line {} column {}", message_, line, error_offset_ - line_start);
}

int TextReader::peek() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    // The cast keeps bytes from 0x80 up positive, so that 0xFF is not mistaken for the -1 that
    // marks the end. The character itself is not consumed.
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Needs the cursor on the first letter. What follows the word is not examined: with `nullx` the x
// is left for the caller's next step to refuse.
bool TextReader::read_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        if (text_[pos_] != expected) return fail_peek("expected ident");
        ++pos_;
    }
    return true;
}

bool TextReader::read_null() {
    return read_literal("null");
}

bool TextReader::read_bool(bool& out) {
    if (peek() == 't') {
        out = true;
        return read_literal("true");
    }
    // A word that does not start with t is tried as false, so other input fails in read_literal.
    out = false;
    return read_literal("false");
}

// Checks the JSON grammar by hand first, because from_chars alone would accept forms JSON forbids,
// such as `01`. The exact span is then converted, and kind tells which member of out holds the
// result.
bool TextReader::read_number(Number& out) {
    peek();
    const std::size_t start = pos_;
    bool negative = false;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero must stand alone: `0` and `0.5` pass, `01` fails.
        if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_peek("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        return fail_peek("invalid number");
    }
    // Depends on how the number is written, not on its value, so `1.0` and `1e2` count as
    // floating.
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        // JSON wants at least one digit behind the point, so `1.` is refused.
        if (!is_digit(text_[pos_])) return fail_peek("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail_peek("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
        if (!negative) {
            auto res = std::from_chars(first, last, out.u);
            // On overflow the code falls through to the double below: 18446744073709551615 stays
            // an integer, and one more becomes floating.
            if (res.ec == std::errc{}) {
                out.kind = Number::Kind::unsigned_int;
                return true;
            }
        } else {
            auto res = std::from_chars(first, last, out.i);
            if (res.ec == std::errc{}) {
                out.kind = Number::Kind::negative_int;
                return true;
            }
        }
    }
    // Fractions, exponents and integers beyond 64 bits are taken as doubles.
    auto res = std::from_chars(first, last, out.f);
    // A number such as `1e400` has no finite double and is refused rather than turned into
    // infinity.
    if (res.ec != std::errc{} || !std::isfinite(out.f)) return fail_here("number out of range");
    out.kind = Number::Kind::floating;
    return true;
}

// Needs the cursor on the opening quotation mark. With out the text is copied there; with view
// nothing is copied unless the string has an escape, and then the view points into scratch. Such a
// view holds only until scratch changes.
bool TextReader::parse_string(std::string* out, std::string_view* view, std::string& scratch) {
    ++pos_;  // the opening quotation mark
    const std::size_t start = pos_;
    // Tells whether buf is in use; until the first escape the string is just a stretch of the
    // input.
    bool escaped = false;
    std::string& buf = out != nullptr ? *out : scratch;
    if (out != nullptr) out->clear();
    std::size_t run = start;  // start of the bytes not yet copied into buf
    auto flush = [&](std::size_t upto) {
        // The first flush clears buf, since scratch may still hold an earlier key.
        if (!escaped) {
            buf.clear();
            escaped = true;
        }
        buf.append(text_.data() + run, upto - run);
    };
    while (true) {
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        const char c = text_[pos_];
        const auto uc = static_cast<unsigned char>(c);
        if (c == '"') {
            // With `"a\tb"` the flush at the backslash copied a, the escape added a tab, and this
            // copies the b left since run.
            if (escaped) {
                buf.append(text_.data() + run, pos_ - run);
                if (view != nullptr) *view = buf;
            } else {
                const std::string_view plain = text_.substr(start, pos_ - start);
                if (out != nullptr) out->assign(plain);
                if (view != nullptr) *view = plain;
            }
            ++pos_;
            return true;
        }
        if (uc < 0x20) {
            // Stepping over the bad byte first puts the error on that byte, as fail_here names the
            // last one consumed.
            ++pos_;
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (uc >= 0x80) {
            const std::size_t len = utf8::sequence_length(text_, pos_);
            // A length of 0 marks an invalid UTF-8 sequence; otherwise the whole sequence is
            // passed over at once and stays in the current run.
            if (len == 0) {
                ++pos_;
                return fail_here("invalid unicode code point");
            }
            pos_ += len;
            continue;
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        // Copies the text in front of the backslash before anything is added for the escape; the
        // other order would swap them.
        flush(pos_);
        ++pos_;
        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
        const char e = text_[pos_++];
        if (const std::size_t one = kEscapes.find(e); one != std::string_view::npos) {
            buf.push_back(kEscaped[one]);
            run = pos_;
            continue;
        }
        switch (e) {
            case 'u': {
                // Reads exactly four digits, so v stays at or below 0xFFFF and larger code points
                // need a pair of escapes.
                auto hex4 = [&](std::uint32_t& v) {
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
                        const int h = hex_value(text_[pos_++]);
                        if (h < 0) return fail_here("invalid escape");
                        v = v * 16 + static_cast<std::uint32_t>(h);
                    }
                    return true;
                };
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low surrogate is valid only as the second half of a pair, so one met here has
                // no partner.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("invalid unicode code point");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
                        return fail_here("lone leading surrogate in hex escape");
                    }
                    pos_ += 2;
                    std::uint32_t lo = 0;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("invalid unicode code point");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                append_utf8(buf, cp);
                break;
            }
            default: return fail_here("invalid escape");
        }
        run = pos_;
    }
}

bool TextReader::read_string(std::string& out) {
    std::string unused;
    return parse_string(&out, nullptr, unused);
}

bool TextReader::read_string_view(std::string_view& out, std::string& scratch) {
    return parse_string(nullptr, &out, scratch);
}

bool TextReader::begin_container() {
    // Bounds how deeply read_any_at can recurse. A reader starting with n levels allows n - 1 open
    // containers. The bracket itself is not checked here; the caller has peeked at it.
    if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
    ++pos_;
    return true;
}

bool TextReader::begin_object() {
    return begin_container();
}

bool TextReader::begin_array() {
    return begin_container();
}

// Called once the caller knows that no closing bracket comes next. The first item needs no comma;
// later ones need exactly one, so `[1,]` fails with "trailing comma" at column 4.
bool TextReader::item_follows(bool first, char close, const char* eof_text, const char* expected_text) {
    int c = peek();
    if (!first) {
        if (c != ',') return c == -1 ? fail_here(eof_text) : fail_peek(expected_text);
        ++pos_;
        c = peek();
        if (c == close) return fail_peek("trailing comma");
        if (c == -1) return fail_here("EOF while parsing a value");
        return true;
    }
    if (c == -1) return fail_here(eof_text);
    return true;
}

bool TextReader::end_container(char close) {
    // Returns false without recording a failure, so the caller can try something else or choose
    // the message.
    if (peek() != close) return false;
    ++pos_;
    ++depth_left_;
    return true;
}

int TextReader::next_key(bool& first, std::string_view& key, std::string& scratch) {
    // A 0 means the brace is consumed and its level given back, so callers must not close the
    // object again.
    if (end_container('}')) return 0;
    if (!item_follows(first, '}', "EOF while parsing an object", "expected `,` or `}`")) return -1;
    if (peek() != '"') {
        fail_peek("key must be a string");
        return -1;
    }
    first = false;
    return read_string_view(key, scratch) ? 1 : -1;
}

bool TextReader::expect_colon() {
    const int c = peek();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c == -1) return fail_here("EOF while parsing an object");
    return fail_peek("expected `:`");
}

int TextReader::next_element(bool& first) {
    // The bracket is left unread for end_array, which callers have to run after a 0.
    if (peek() == ']') return 0;
    if (!item_follows(first, ']', "EOF while parsing a list", "expected `,` or `]`")) return -1;
    first = false;
    return 1;
}

bool TextReader::end_array() {
    if (end_container(']')) return true;
    const int c = peek();
    if (c == -1) return fail_here("EOF while parsing a list");
    // Reached when a record took its last field but the array goes on. The comma is consumed to
    // tell `[1,]` from a real surplus element, which gets "trailing characters".
    if (c == ',') {
        ++pos_;
        if (peek() == ']') return fail_peek("trailing comma");
    }
    return fail_peek("trailing characters");
}

bool TextReader::close_object() {
    if (end_container('}')) return true;
    const int c = peek();
    if (c == -1) return fail_here("EOF while parsing an object");
    return fail_peek("expected value");
}

bool TextReader::skip_value() {
    // The null target keeps the full syntax check but builds no value.
    return read_any_at(nullptr);
}

// Finds only the extent of a value by counting brackets and stepping over strings; what lies
// between is not parsed. From `{"a":"}"} , 1` it returns `{"a":"}"}`, as the brace inside the
// string does not count.
bool TextReader::skip_value_text(std::string_view& text) {
    peek();
    const std::size_t start = pos_;
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
            for (++pos_;; ++pos_) {
                if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
                if (text_[pos_] == '\\') {
                    // Steps onto the escaped character, so that in `\"` the quotation mark does
                    // not end the string.
                    ++pos_;
                } else if (text_[pos_] == '"') {
                    break;
                }
            }
            ++pos_;
        } else if (c == '{' || c == '[') {
            ++depth;
            ++pos_;
        } else if (c == '}' || c == ']') {
            if (depth == 0) break;  // the close of what holds the value
            ++pos_;
            --depth;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            break;
        } else {
            ++pos_;
        }
        // c is the character just handled: a string or bracket that closes at depth 0 ends the
        // value, while numbers and words run on to a delimiter.
        if (depth == 0 && (c == '"' || c == '}' || c == ']')) break;
    }
    if (depth != 0) return fail_here("EOF while parsing a value");
    text = text_.substr(start, pos_ - start);
    return true;
}

bool TextReader::read_any(nlohmann::json& out) {
    return read_any_at(&out);
}

// Reads one value into `*out`, or only checks and skips it when `out` is null.
bool TextReader::read_any_at(nlohmann::json* out) {
    const int c = peek();
    std::string scratch;
    switch (c) {
        case -1: return fail_here("EOF while parsing a value");
        case 'n':
            // Assigning nullptr makes the JSON value null; it does not touch the pointer out.
            if (out) *out = nullptr;
            return read_null();
        case 't':
        case 'f': {
            bool b = false;
            if (!read_bool(b)) return false;
            if (out) *out = b;
            return true;
        }
        case '"': {
            if (!out) {
                // A view spares the copy for a string that is only skipped, unless it holds
                // escapes.
                std::string_view v;
                return read_string_view(v, scratch);
            }
            std::string text;
            if (!read_string(text)) return false;
            *out = std::move(text);
            return true;
        }
        case '[': {
            if (!begin_array()) return false;
            if (out) *out = nlohmann::json::array();
            bool first = true;
            int s;
            while ((s = next_element(first)) == 1) {
                nlohmann::json element;
                // The null target is passed down, so a skipped array builds nothing at any level.
                if (!read_any_at(out ? &element : nullptr)) return false;
                if (out) out->push_back(std::move(element));
            }
            return s == 0 && end_array();
        }
        case '{': {
            if (!begin_object()) return false;
            if (out) *out = nlohmann::json::object();
            bool first = true;
            std::string_view key;
            int s;
            while ((s = next_key(first, key, scratch)) == 1) {
                std::string k = out ? std::string(key) : std::string();
                nlohmann::json value;
                if (!expect_colon() || !read_any_at(out ? &value : nullptr)) return false;
                // A repeated key replaces the earlier value, so {"a":1,"a":2} gives 2.
                if (out) (*out)[k] = std::move(value);
            }
            return s == 0;
        }
        default: {
            if (c != '-' && !is_digit(static_cast<char>(c))) return fail_peek("expected value");
            Number n;
            if (!read_number(n)) return false;
            if (!out) return true;
            // The kind is kept, so integers stay integers in the resulting JSON value and can
            // later be read into unsigned fields.
            switch (n.kind) {
                case Number::Kind::unsigned_int: *out = n.u; break;
                case Number::Kind::negative_int: *out = n.i; break;
                case Number::Kind::floating: *out = n.f; break;
            }
            return true;
        }
    }
}

bool TextReader::finish() {
    // peek has passed the trailing white space, so the only acceptable result is the end of the
    // text.
    if (peek() != -1) return fail_peek("trailing characters");
    return true;
}

// Reads the unexpected scalar in order to describe it, which puts the error at its end. If that
// scalar is itself malformed, its syntax error stands instead of the type error.
bool TextReader::fail_invalid_type(std::string_view expected) {
    const int c = peek();
    std::string found;
    switch (c) {
        case -1: return fail_here("EOF while parsing a value");
        case 'n':
            if (!read_null()) return false;
            found = "null";
            break;
        case 't':
        case 'f': {
            bool b = false;
            if (!read_bool(b)) return false;
            found = b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '"': {
            std::string s;
            if (!read_string(s)) return false;
            found = "string ";
            append_quoted(found, s);
            break;
        }
        // Containers are named without being read, so the error stays on the opening bracket and
        // faults inside go unreported.
        case '[': return fail_peek(fmt::format("invalid type: sequence, expected {}", expected));
        case '{': return fail_peek(fmt::format("invalid type: map, expected {}", expected));
        default: {
            if (c != '-' && !is_digit(static_cast<char>(c))) return fail_peek("expected value");
            Number n;
            if (!read_number(n)) return false;
            found = describe_number(n);
        }
    }
    return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace tarnivell::json
