/*
 * Builds JSON text by appending to a string the writer only refers to. A stack with one level per
 * open container counts the items written there, and that count decides commas and line breaks. In
 * an array before_value places the separator; in an object key does it, so the value that follows
 * adds none. Keys and string values share one escaping routine.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/utf8.hpp"

namespace tarnivell::json {

// Bytes that can stay as they are only extend the pending run, which is copied in one append when
// an escape is due or the text ends.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\t': esc = "\\t"; break;
            case '\n': esc = "\\n"; break;
            case '\f': esc = "\\f"; break;
            case '\r': esc = "\\r"; break;
            default:
                if (c >= 0x80) {
                    // Texts from the file system need not be UTF-8; what we write
                    // must be, or the state file would not read back.
                    std::size_t bad = 0;
                    const std::size_t len = utf8::sequence_length(text, i, &bad);
                    if (len > 0) {
                        // The loop's own step covers the last byte: a three-byte sequence adds 2
                        // here and 1 there.
                        i += len - 1;
                        continue;
                    }
                    out.append(text.data() + run, i - run);
                    out.append("\xEF\xBF\xBD");  // U+FFFD
                    // Skips the whole invalid part, so E2 82 followed by A gives one replacement
                    // mark and the next run starts at A.
                    i += bad - 1;
                    run = i + 1;
                    continue;
                }
                if (c >= 0x20) continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (esc != nullptr) {
            out.append(esc);
        } else {
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(u, sizeof u);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// to_chars gives the shortest digits that read back as the same double, so 12 needs its ".0" added
// below. The value must be finite, which f64 checks first.
std::string float_text(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // Exponents are written without a plus sign ("1e21"), as JSON readers expect.
    if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (stack_.empty() || !stack_.back().array) return;  // top level, or after key()
    Level& top = stack_.back();
    if (top.count++ > 0) out_.push_back(',');
    if (pretty_) newline_indent(stack_.size());
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
}

void Writer::f64(double v) {
    if (!std::isfinite(v)) {
        // null places the separator itself, so this branch has to come before before_value, or an
        // array would get two commas.
        null();
        return;
    }
    before_value();
    out_.append(float_text(v));
}

void Writer::string(std::string_view v) {
    before_value();
    append_quoted(out_, v);
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    stack_.push_back({false, 0});
}

void Writer::key(std::string_view k) {
    Level& top = stack_.back();
    if (top.count++ > 0) out_.push_back(',');
    if (pretty_) newline_indent(stack_.size());
    append_quoted(out_, k);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
}

void Writer::end_object() {
    const Level top = stack_.back();
    // Popped first so that the bracket lines up with the parent level; an empty object stays on
    // one line as {}.
    stack_.pop_back();
    if (pretty_ && top.count > 0) newline_indent(stack_.size());
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({true, 0});
}

void Writer::end_array() {
    const Level top = stack_.back();
    stack_.pop_back();
    if (pretty_ && top.count > 0) newline_indent(stack_.size());
    out_.push_back(']');
}

}  // namespace tarnivell::json
