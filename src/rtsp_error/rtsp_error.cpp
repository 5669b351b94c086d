/*
 * Builds, splits and masks the credentials in RTSP addresses, and turns the error output of a
 * media tool into an AppError. Insertion, splitting, masking and the length check all find the
 * user part through userinfo_end, so they agree on where it stops. For a failure,
 * classify_rtsp_stderr searches the raw text for the phrases of kGroups and puts a masked copy
 * into the message. The functions share only constants, so they need no locking or order of calls.
 */
#include "rtsp_error/rtsp_error.hpp"

#include "util/text.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace tarnivell::rtsp_error {
namespace {

// Lower case on purpose: the plain comparisons here are case-sensitive, and split_rtsp_userinfo
// lowers the scheme before it compares.
constexpr std::string_view kPrefix = "rtsp://";

// Takes an unsigned byte, so the bytes of a non-ASCII character lie above each range and get
// encoded.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string apply_auth(std::string_view url, std::string_view user, std::string_view password) {
    if (user.empty() && password.empty()) return std::string(url);
    if (url.size() < kPrefix.size() || !url.starts_with(kPrefix)) return std::string(url);
    std::string_view rest = url.substr(kPrefix.size());
    if (userinfo_end(rest) != std::string_view::npos) return std::string(url);
    // ffmpeg percent-decodes the user part before it authenticates, so every
    // byte but the unreserved ones goes in encoded ("%41" must stay "%41").
    std::string user_part = encode_userinfo(user);
    // This ":" stays unencoded because it is the separator; one inside the name or password has
    // become "%3A". With an empty password no ":" is written.
    if (!password.empty()) user_part += ":" + encode_userinfo(password);
    return fmt::format("rtsp://{}@{}", user_part, rest);
}

// Phrases must be lower case, since they are looked up in lower-cased output. Unused places hold
// "", which the search skips.
struct Group {
    std::string_view code;
    std::string_view sentence;
    std::array<std::string_view, 8> phrases;
};

// Named because classify_rtsp_stderr has to recognise this one phrase and sometimes pass over it.
constexpr std::string_view kGenericIoError = "input/output error";

// The order decides: output that names both a 401 and a time-out is RTSP_AUTH_FAILED. The
// reachability group must stay last, because classify_rtsp_stderr takes it with back().
constexpr std::array<Group, 4> kGroups{{
    {"RTSP_AUTH_FAILED",
     "RTSP authentication failed.",
     {"401 unauthorized",
      "403 forbidden",
      "unauthorized",
      "forbidden",
      "authentication failed",
      "authorization failed",
      "",
      ""}},
    // The camera refused every transport ffmpeg asked for: it streams over UDP only,
    // and every run here asks for TCP.
    {"RTSP_TRANSPORT_UNSUPPORTED",
     "The camera does not offer its stream over TCP (it answered 461 Unsupported transport).",
     {"461 unsupported transport", "unsupported transport", "", "", "", "", "", ""}},
    {"RTSP_TIMEOUT",
     "The RTSP stream did not deliver a frame in time.",
     {"timed out", "deadline exceeded", "operation timed out", "i/o timeout", kGenericIoError, "", "", ""}},
    {"RTSP_CONNECTION_FAILED",
     "The RTSP camera could not be reached on the current network.",
     {"no route to host",
      "network is unreachable",
      "connection refused",
      "host is down",
      "failed to resolve hostname",
      "name or service not known",
      "temporary failure in name resolution",
      "404 not found"}},
}};

}  // namespace

// For "u:p@ss@cam/live?x=a@b" the search is cut to "u:p@ss@cam" and gives 6, the second "@".
// Without a "/", "?" or "#" the whole text is searched.
std::size_t userinfo_end(std::string_view rest) {
    return rest.substr(0, rest.find_first_of("/?#")).rfind('@');
}

std::string encode_userinfo(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without this conversion a byte above 127 could be negative where char is signed, and the
        // shift below would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string apply_rtsp_auth(std::string_view url, const std::optional<std::string>& username,
                            const std::optional<std::string>& password) {
    return apply_auth(url, username.value_or(""), password.value_or(""));
}

std::string apply_rtsp_auth_trimmed(std::string_view url, const std::optional<std::string>& username,
                                    const std::optional<std::string>& password) {
    // Credentials of nothing but white space end up empty here, so the URL comes back unchanged.
    return apply_auth(url, util::trim(username.value_or("")), util::trim(password.value_or("")));
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As the page's decodeURIComponent: a stray "%" or bytes that are no UTF-8
// leave the text as written.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // The bounds test covers both digits at once, and the second is read only if the first was
        // valid, so a "%" or "%4" at the end of the text reads nothing past it.
        const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
        // One bad escape gives back the whole original, dropping what was already decoded:
        // "a%20b%zz" stays exactly so.
        if (lo < 0) return std::string(text);
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked only once everything is decoded, because one character may span several escapes:
    // "%C3%A9" passes, "%C3" alone does not.
    return util::is_valid_utf8(out) ? out : std::string(text);
}

std::optional<std::string> decoded_or_none(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    return percent_decoded(raw);
}

}  // namespace

RtspUserinfo split_rtsp_userinfo(std::string_view url) {
    RtspUserinfo out{std::string(url), false, std::nullopt, std::nullopt};
    const std::string_view trimmed = util::trim(url);
    // The trimmed view points into url, so the pointer difference is the number of leading
    // white-space bytes. An empty view is given 0 rather than relying on where it points.
    const std::size_t lead = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - url.data());
    const std::string_view from_scheme = url.substr(lead);
    if (from_scheme.size() < kPrefix.size() || util::to_lower(from_scheme.substr(0, kPrefix.size())) != kPrefix) {
        return out;
    }
    const std::size_t authority = lead + kPrefix.size();
    const std::size_t at = userinfo_end(url.substr(authority));
    if (at == std::string_view::npos) return out;
    const std::string_view userinfo = url.substr(authority, at);
    const std::size_t colon = userinfo.find(':');
    out.had_userinfo = true;
    // Without a ":" colon is npos and the whole user part is the name. Any later ":" belongs to
    // the password.
    out.username = decoded_or_none(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = decoded_or_none(userinfo.substr(colon + 1));
    out.url = std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
    return out;
}

std::string mask_rtsp_url(std::string_view url) {
    if (url.size() < kPrefix.size() || !url.starts_with(kPrefix)) return std::string(url);
    std::string_view rest = url.substr(kPrefix.size());
    const size_t at = userinfo_end(rest);
    if (at == std::string_view::npos) return std::string(url);
    // Both halves are starred even when the address holds only a name, so the result does not tell
    // whether there was a password.
    return fmt::format("rtsp://***:***@{}", rest.substr(at + 1));
}

std::string mask_rtsp_urls_in_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find(kPrefix, pos);
        if (start == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        size_t body = start + kPrefix.size();
        // A URL glued to the next one ends where that one begins.
        const size_t next = text.find(kPrefix, body);
        // next is npos when no further URL follows; end then never equals it, and only white space
        // or the end of the text stops the scan.
        size_t end = body;
        while (end < text.size() && end != next && !util::is_ascii_space(text[end])) ++end;
        std::string_view run = text.substr(body, end - body);
        out.append(text.substr(pos, body - pos));
        size_t at = userinfo_end(run);
        if (at == std::string_view::npos) {
            out.append(run);
        } else {
            out.append("***:***");
            out.append(run.substr(at));
        }
        // end is never before body, which lies past the prefix just found, so each round moves
        // forward.
        pos = end;
    }
    return out;
}

std::string rtsp_userinfo(std::string_view input_url) {
    if (!input_url.starts_with(kPrefix)) return {};
    std::string_view rest = input_url.substr(kPrefix.size());
    const size_t at = userinfo_end(rest);
    return at == std::string_view::npos ? std::string() : std::string(rest.substr(0, at));
}

Status check_userinfo_length(std::string_view url, const std::optional<std::string>& username,
                             const std::optional<std::string>& password) {
    // The longest form any tool gets: the untrimmed one.
    if (rtsp_userinfo(apply_rtsp_auth(url, username, password)).size() <= kMaxUserinfoBytes) return {};
    // The encoded size counts: a 7-byte name, ":" and a password of 40 symbols at 3 bytes each
    // make 128, one too many.
    return fail(codes::RTSP_CREDENTIALS_TOO_LONG, std::string(kCredentialsTooLongMessage));
}

std::string mask_rtsp_secrets(std::string_view text, std::string_view input_url) {
    const std::string userinfo = rtsp_userinfo(input_url);
    if (userinfo.empty()) return mask_rtsp_urls_in_text(text);
    // The scheme and "@" are part of the search text; a short name such as "a" would otherwise be
    // replaced all over the message.
    const std::string secret = fmt::format("rtsp://{}@", userinfo);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(secret, pos)) != std::string_view::npos; pos = hit + secret.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append("rtsp://***:***@");
    }
    out.append(text.substr(pos));
    // The exact pass has to come first: this one ends a URL at white space and would miss an "@"
    // behind a space in the password. URLs already masked come through unchanged.
    return mask_rtsp_urls_in_text(out);
}

// Takes over the descriptor: the caller must not use or close it afterwards.
std::string read_child_stderr(int fd) {
    if (fd < 0) return {};
    std::string data;
    std::array<char, 8192> buf{};
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the pipe. On a read error the bytes collected so far are still used.
        if (n <= 0) break;
        data.append(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    // A single invalid byte discards the whole text, and classify_rtsp_stderr then has only its
    // fallback to give.
    if (!util::is_valid_utf8(data)) return {};
    return data;
}

AppError classify_rtsp_stderr(std::string_view error_output, std::string_view fallback_code,
                              std::string_view fallback_message, std::string_view input_url) {
    const std::string lowered = util::to_lower(error_output);
    const std::string masked = mask_rtsp_secrets(util::trim(error_output), input_url);
    const auto contains = [&](std::string_view phrase) {
        // The empty test is needed because find("") succeeds in any text, so an unused place would
        // match everything.
        return !phrase.empty() && lowered.find(phrase) != std::string::npos;
    };
    // ffmpeg ends most failures with a generic "Input/output error", a failed
    // name lookup included; it means a time-out only when nothing more
    // specific about reaching the camera was said.
    const Group& unreachable = kGroups.back();
    // With "Failed to resolve hostname cam: Input/output error" this is true, the generic phrase
    // is skipped in the time-out group, and the result is RTSP_CONNECTION_FAILED. An explicit
    // "timed out" still wins, as its group comes earlier.
    const bool said_unreachable = std::ranges::any_of(unreachable.phrases, contains);
    for (const Group& group : kGroups) {
        for (std::string_view phrase : group.phrases) {
            if (phrase == kGenericIoError && said_unreachable) continue;
            if (contains(phrase)) {
                return AppError::make(group.code, masked.empty() ? std::string(group.sentence) : masked, true);
            }
        }
    }
    return AppError::make(fallback_code, masked.empty() ? std::string(fallback_message) : masked, true);
}

}  // namespace tarnivell::rtsp_error
