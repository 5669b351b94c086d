/*
 * Adapts a QUrl to the Qt-free origin check by handing over UTF-8 views of its scheme and host.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include <QByteArray>
#include <QUrl>

#include "shell/page_origin.hpp"

namespace tarnivell::shell {

// is_app_origin for a URL as Qt holds it.
inline bool is_app_qurl(const QUrl& url, bool dev_server) {
    // The views in UrlParts borrow these two buffers, so both must stay alive until is_app_origin
    // returns.
    const QByteArray scheme = url.scheme().toUtf8();
    const QByteArray host = url.host().toUtf8();
    return is_app_origin(UrlParts{std::string_view(scheme.constData(), static_cast<std::size_t>(scheme.size())),
                                  std::string_view(host.constData(), static_cast<std::size_t>(host.size())),
                                  url.port(),
                                  !url.userInfo().isEmpty()},
                         dev_server);
}

}  // namespace tarnivell::shell
