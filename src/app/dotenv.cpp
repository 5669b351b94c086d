/*
 * Turns `.env` text into key and value pairs and, as a separate step, puts them into the process
 * environment. parse_dotenv cuts off one line at a time, splits it at the first "=" and hands the
 * rest to parse_value; a false from a helper ends the reading and leaves the pairs found so far.
 * The helpers work on views of the caller's text, while the result owns its strings.
 */
#include "app/dotenv.hpp"

#include <cstdlib>

namespace tarnivell::app {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Digits and dots may follow the first character but not lead: "A.1" passes, "1A" does not.
bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit_or_dot = (c >= '0' && c <= '9') || c == '.';
        if (!(letter || (i > 0 && digit_or_dot))) return false;
    }
    return true;
}

// The rest after a closing quote may only hold blanks and a comment.
bool only_comment(std::string_view rest) {
    rest = trim_ascii(rest);
    return rest.empty() || rest.front() == '#';
}

bool parse_value(std::string_view raw, std::string& out) {
    raw = trim_ascii(raw);
    if (!raw.empty() && raw.front() == '"') {
        for (size_t i = 1; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '"') return only_comment(raw.substr(i + 1));
            // A backslash at the very end has nothing to escape: it is kept as it is, and the loop
            // then ends without a closing quote.
            if (c == '\\' && i + 1 < raw.size()) {
                const char e = raw[++i];
                switch (e) {
                    case 'n': out.push_back('\n'); break;
                    case 't': out.push_back('\t'); break;
                    case 'r': out.push_back('\r'); break;
                    default: out.push_back(e); break;
                }
                continue;
            }
            out.push_back(c);
        }
        return false;  // no closing quote
    }
    if (!raw.empty() && raw.front() == '\'') {
        const auto close = raw.find('\'', 1);
        if (close == std::string_view::npos) return false;
        out.assign(raw.substr(1, close - 1));
        return only_comment(raw.substr(close + 1));
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        // `a#b # c` gives `a#b`: a "#" inside a word belongs to the value.
        if (raw[i] == '#' && (i == 0 || is_space(raw[i - 1]))) {
            raw = raw.substr(0, i);
            break;
        }
    }
    out.assign(trim_ascii(raw));
    return true;
}

}  // namespace

DotenvParse parse_dotenv(std::string_view text) {
    DotenvParse result;
    // A UTF-8 byte order mark would otherwise count as part of the first key and fail valid_key.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = trim_ascii(text.substr(0, nl));
        // npos + 1 wraps to 0, so without this test a last line with no newline would be read
        // again for ever.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim_ascii(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            result.ok = false;
            break;
        }
        const std::string_view key = trim_ascii(line.substr(0, eq));
        std::string value;
        // setenv takes C strings and would cut a value at a zero byte, so such a value counts as
        // malformed.
        if (!valid_key(key) || !parse_value(line.substr(eq + 1), value) || value.find('\0') != std::string::npos) {
            result.ok = false;
            break;
        }
        result.entries.emplace_back(std::string(key), std::move(value));
    }
    return result;
}

void apply_dotenv(const DotenvParse& parsed) {
    // The 0 forbids overwriting, so of `A=1` followed by `A=2` the first stays.
    for (const auto& [key, value] : parsed.entries) ::setenv(key.c_str(), value.c_str(), 0);
}

}  // namespace tarnivell::app
