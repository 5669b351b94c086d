/*
 * Reduces paths to a fixed placeholder plus at most an extension or a final name, and camera URLs
 * to a scheme, a host class, a port, a path depth and two flags. Both path functions share one
 * splitter that returns a view into the caller's text. The URL function cuts from the outside in:
 * scheme, path, user part, port, brackets, and only then is the bare host classified. Nothing is
 * kept between calls, and input that cannot be read gives a vaguer answer instead of an error.
 */
#include "diagnostics/redaction.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <vector>

#include "rtsp_error/rtsp_error.hpp"
#include "util/text.hpp"

namespace tarnivell::diagnostics {
namespace {

// The last component under POSIX path rules: separators repeat freely, "."
// components vanish, and a path ending in ".." or naming a root has none.
std::optional<std::string_view> final_component(std::string_view path) {
    // Holds the latest piece that counts, so trailing separators do no harm: "/a/b/./" ends with
    // "b". The view points into the argument and lives no longer than that text.
    std::optional<std::string_view> last;
    std::size_t i = 0;
    // The bound includes the size itself: an empty path gets one pass with an empty piece, and the
    // last step sets i past the end, which stops the loop.
    while (i <= path.size()) {
        std::size_t next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        std::string_view piece = path.substr(i, next - i);
        if (!piece.empty() && piece != ".") last = piece;
        i = next + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

// An optional "+" and one or more digits worth at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // The sign goes before the empty check, so a lone "+" is no port.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the value is at most 65535 before the next multiplication
        // and cannot overflow 32 bits, however long the text is.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Four decimal parts 0..255 without leading zeros, nothing else.
std::optional<std::array<int, 4>> parse_ipv4(std::string_view text) {
    std::array<int, 4> parts{};
    std::size_t index = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        int value = 0;
        // At most three digits are read per part. In "1234.1.1.1" the fourth digit then stands
        // where a dot must be and the text is refused; after the last part the end check catches
        // it.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        std::size_t digits = i - start;
        // A lone "0" passes, while "01" is refused.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        parts[index++] = value;
        if (index == 4) break;
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
    }
    if (i != text.size()) return std::nullopt;
    return parts;
}

std::string host_type(std::string_view host) {
    if (host.empty()) return "unknown";
    if (auto v4 = parse_ipv4(host)) {
        auto [a, b, c, d] = *v4;
        (void)c;
        (void)d;
        // Loopback (127) and link-local (169.254) count as private too. The 172 block covers
        // second parts 16 to 31, so 172.31 is private and 172.32 is public.
        bool is_private =
            a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
        return is_private ? "ipv4_private" : "ipv4_public";
    }
    // Standard IPv6 text (no zone index): inet_pton refuses "%" and brackets.
    std::string copy(host);
    unsigned char bytes[16];
    if (copy.find('%') == std::string::npos && inet_pton(AF_INET6, copy.c_str(), bytes) == 1) {
        static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        bool loopback = std::equal(std::begin(bytes), std::end(bytes), std::begin(kLoopback));
        // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
        bool unique_local = (bytes[0] & 0xFE) == 0xFC;
        return loopback || unique_local ? "ipv6_local" : "ipv6_global";
    }
    return "hostname";
}

}  // namespace

std::string redact_path(std::string_view path) {
    std::string out(kRedactedPath);
    auto name = final_component(path);
    if (!name) return out;
    auto dot = name->rfind('.');
    // A leading dot marks a hidden name, not an extension: ".config" gives the bare placeholder,
    // while "clip.tar.GZ" gives the placeholder plus ".gz".
    if (dot == std::string_view::npos || dot == 0) return out;
    std::string_view extension = name->substr(dot + 1);
    if (!util::is_valid_utf8(extension) || util::is_blank(extension)) return out;
    out.push_back('.');
    out += util::ascii_lower(extension);
    return out;
}

std::string redact_path_with_basename(std::string_view path) {
    std::string out(kRedactedPath);
    auto name = final_component(path);
    // A name that is not UTF-8 is left out, since nlohmann's dump throws on such strings by
    // default.
    if (name && util::is_valid_utf8(*name)) {
        out.push_back('/');
        out += *name;
    }
    return out;
}

// Each part is cut from what the step before left over. With default scheme "rtsp",
// "cam:8554/live/ch1" gives scheme "rtsp", host type "hostname", port 8554 and path depth 2.
NetworkEndpointHint sanitize_endpoint(std::string_view url, std::string_view default_scheme) {
    NetworkEndpointHint hint;
    std::string_view t = util::trim(url);
    std::string lower = util::ascii_lower(t);

    if (lower.starts_with("rtsp://"))
        hint.scheme = "rtsp";
    else if (lower.starts_with("https://"))
        hint.scheme = "https";
    else if (lower.starts_with("http://"))
        hint.scheme = "http";
    else
        hint.scheme = std::string(default_scheme);

    // The prefix is cut at "://" whatever the scheme was, so an unlisted scheme takes the default
    // above but does not end up in the host.
    std::string_view rest = t;
    if (auto sep = t.find("://"); sep != std::string_view::npos) rest = t.substr(sep + 3);

    std::string_view authority = rest;
    std::string_view path;
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    }

    // The user part ends as everywhere else: an "@" after a "?" or "#" is no user part.
    const auto at = rtsp_error::userinfo_end(authority);
    // Only the presence of a user part is kept; its text is dropped with the next cut.
    hint.has_inline_credentials = at != std::string_view::npos;
    std::string_view host_port = authority;
    if (at != std::string_view::npos) host_port = authority.substr(at + 1);
    host_port = util::trim(host_port);

    std::string_view host;
    if (host_port.empty()) {
        host = {};
    } else if (host_port.front() == '[') {
        auto close = host_port.find(']');
        if (close == std::string_view::npos) {
            host = host_port;
        } else {
            // The closing bracket is found first because the colons inside an IPv6 host are not
            // port separators: "[::1]:554" gives the host "::1" and port 554.
            host = host_port.substr(0, close + 1);
            if (close + 1 < host_port.size() && host_port[close + 1] == ':') {
                hint.port = parse_port(host_port.substr(close + 2));
            }
        }
    } else if (auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
        // If the text after the last colon is no valid port, the whole text stays the host and the
        // port stays empty.
        if (auto port = parse_port(host_port.substr(colon + 1))) {
            host = host_port.substr(0, colon);
            hint.port = port;
        } else {
            host = host_port;
        }
    } else {
        host = host_port;
    }

    host = util::trim(host);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);

    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        if (!util::is_blank(path.substr(i, next - i))) ++hint.path_depth;
        i = next + 1;
    }
    // An empty path has no segments at all.
    if (path.empty()) hint.path_depth = 0;

    // Searches the whole lower-cased URL, so a match in the host counts as much as one in the
    // path.
    hint.looks_like_onvif = lower.find("onvif") != std::string::npos;
    hint.host_type = host_type(host);
    return hint;
}

nlohmann::json to_json(const NetworkEndpointHint& hint) {
    nlohmann::json out = nlohmann::json::object();
    out["scheme"] = hint.scheme;
    out["hostType"] = hint.host_type;
    // A missing port is written as null, so the key is there in either case.
    out["port"] = hint.port ? nlohmann::json(*hint.port) : nlohmann::json(nullptr);
    out["pathDepth"] = hint.path_depth;
    out["hasInlineCredentials"] = hint.has_inline_credentials;
    out["looksLikeOnvif"] = hint.looks_like_onvif;
    return out;
}

}  // namespace tarnivell::diagnostics
