#include "shell/qt/scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/page_origin.hpp"

namespace tarnivell::shell::qt {

SchemeHandler::SchemeHandler(const AssetTable& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void SchemeHandler::register_scheme() {
    QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())));
    // Host syntax gives the page a real origin (tarnivell://localhost) that the
    // permission checks can see; SecureScheme makes it a secure context, without
    // which navigator.mediaDevices does not exist.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (url.host() != QLatin1String(kAppHost.data(), static_cast<qsizetype>(kAppHost.size())) || url.port() != -1) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
    const EmbeddedAsset* asset =
        assets_.find(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    if (asset == nullptr) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto plain = decompress_asset(*asset);
    if (!plain) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // The job owns the buffer; it is read after this function returns.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(plain->data(), static_cast<qsizetype>(plain->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray(asset->content_type.data(), static_cast<qsizetype>(asset->content_type.size())), buffer);
}

}  // namespace tarnivell::shell::qt
