#pragma once

#include <string_view>

namespace tarnivell::shell {

// The scheme the embedded page is served under: tarnivell://localhost/.
inline constexpr std::string_view kAppScheme = "tarnivell";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr int kDevServerPort = 1420;

// The parts of a URL as Qt's QUrl gives them (scheme and host lower-cased, port -1
// when the URL names none).
struct UrlParts {
    std::string_view scheme;
    std::string_view host;
    int port = -1;
    bool has_user_info = false;
};

// Whether a URL belongs to the application's own page: the embedded origin, or,
// when the development server is in use, http://localhost:1420. Only such pages
// get the bridge, camera and microphone.
bool is_app_origin(const UrlParts& url, bool dev_server);

}  // namespace tarnivell::shell
