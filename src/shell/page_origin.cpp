/*
 * Compares scheme, host and port exactly; user info, or an explicit port on the app scheme, makes
 * a URL foreign.
 */
#include "shell/page_origin.hpp"

namespace tarnivell::shell {

bool is_app_origin(const UrlParts& url, bool dev_server) {
    if (url.has_user_info) return false;
    if (url.scheme == kAppScheme) return url.host == kAppHost && url.port == -1;
    if (dev_server && url.scheme == "http") return url.host == "localhost" && url.port == kDevServerPort;
    return false;
}

}  // namespace tarnivell::shell
