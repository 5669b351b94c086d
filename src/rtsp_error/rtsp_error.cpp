#include "rtsp_error/rtsp_error.hpp"

#include "util/text.hpp"

#include <unistd.h>
#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace tarnivell::rtsp_error {
namespace {

constexpr std::string_view kPrefix = "rtsp://";

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string apply_auth(std::string_view url, std::string_view user, std::string_view password) {
    if (user.empty() && password.empty()) return std::string(url);
    if (url.size() < kPrefix.size() || !url.starts_with(kPrefix)) return std::string(url);
    std::string_view rest = url.substr(kPrefix.size());
    if (rest.find('@') != std::string_view::npos) return std::string(url);
    std::string user_part = password.empty() ? std::string(user) : fmt::format("{}:{}", user, password);
    return fmt::format("rtsp://{}@{}", user_part, rest);
}

struct Group {
    std::string_view code;
    std::string_view sentence;
    std::array<std::string_view, 8> phrases;
};

constexpr std::array<Group, 3> kGroups{{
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
    {"RTSP_TIMEOUT",
     "The RTSP stream did not deliver a frame in time.",
     {"timed out", "deadline exceeded", "operation timed out", "i/o timeout", "input/output error", "", "", ""}},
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

std::string apply_rtsp_auth(std::string_view url, const std::optional<std::string>& username,
                            const std::optional<std::string>& password) {
    return apply_auth(url, username.value_or(""), password.value_or(""));
}

std::string apply_rtsp_auth_trimmed(std::string_view url, const std::optional<std::string>& username,
                                    const std::optional<std::string>& password) {
    return apply_auth(url, util::trim(username.value_or("")), util::trim(password.value_or("")));
}

std::string mask_rtsp_url(std::string_view url) {
    if (url.size() < kPrefix.size() || !url.starts_with(kPrefix)) return std::string(url);
    std::string_view rest = url.substr(kPrefix.size());
    size_t at = rest.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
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
        size_t end = body;
        while (end < text.size() && !is_ascii_space(text[end])) ++end;
        std::string_view run = text.substr(body, end - body);
        out.append(text.substr(pos, body - pos));
        size_t at = run.rfind('@');
        if (at == std::string_view::npos) {
            out.append(run);
        } else {
            out.append("***:***");
            out.append(run.substr(at));
        }
        pos = end;
    }
    return out;
}

std::string rtsp_userinfo(std::string_view input_url) {
    if (!input_url.starts_with(kPrefix)) return {};
    std::string_view rest = input_url.substr(kPrefix.size());
    const size_t at = rest.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(rest.substr(0, at));
}

std::string mask_rtsp_secrets(std::string_view text, std::string_view input_url) {
    const std::string userinfo = rtsp_userinfo(input_url);
    if (userinfo.empty()) return mask_rtsp_urls_in_text(text);
    const std::string secret = fmt::format("rtsp://{}@", userinfo);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(secret, pos)) != std::string_view::npos; pos = hit + secret.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append("rtsp://***:***@");
    }
    out.append(text.substr(pos));
    return mask_rtsp_urls_in_text(out);
}

std::string read_child_stderr(int fd) {
    if (fd < 0) return {};
    std::string data;
    std::array<char, 8192> buf{};
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    if (!util::is_valid_utf8(data)) return {};
    return data;
}

AppError classify_rtsp_stderr(std::string_view error_output, std::string_view fallback_code,
                              std::string_view fallback_message, std::string_view input_url) {
    const std::string lowered = util::to_lower(error_output);
    const std::string masked = mask_rtsp_secrets(util::trim(error_output), input_url);
    for (const Group& group : kGroups) {
        for (std::string_view phrase : group.phrases) {
            if (phrase.empty()) continue;
            if (lowered.find(phrase) != std::string::npos) {
                return AppError::make(group.code, masked.empty() ? std::string(group.sentence) : masked, true);
            }
        }
    }
    return AppError::make(fallback_code, masked.empty() ? std::string(fallback_message) : masked, true);
}

}  // namespace tarnivell::rtsp_error
