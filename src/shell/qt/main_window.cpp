#include "shell/qt/main_window.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QResizeEvent>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "shell/page_origin.hpp"
#include "shell/qt/bridge_object.hpp"
#include "util/log.hpp"

namespace tarnivell::shell::qt {
namespace {

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QUrl start_url(const ApplicationContext& context, const WindowConfig& config) {
    if (context.use_dev_server) return QUrl(QString::fromStdString(context.dev_url));
    QString path = QString::fromStdString(config.url);
    if (!path.startsWith('/')) path.prepend('/');
    QUrl url;
    url.setScheme(QString::fromLatin1(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())));
    url.setHost(QString::fromLatin1(kAppHost.data(), static_cast<qsizetype>(kAppHost.size())));
    url.setPath(path);
    return url;
}

// The bridge script with the allowed origins and qwebchannel.js filled in.
QString bridge_script(const ApplicationContext& context, ColorScheme scheme) {
    nlohmann::json origins = nlohmann::json::array();
    origins.push_back(fmt::format("{}://{}", kAppScheme, kAppHost));
    if (context.use_dev_server) origins.push_back(fmt::format("http://localhost:{}", kDevServerPort));
    QString script = read_resource(QStringLiteral(":/tarnivell/bridge.js"));
    script.replace(QStringLiteral("/*@ALLOWED_ORIGINS@*/[]"), QString::fromStdString(origins.dump()));
    const char* scheme_text = scheme == ColorScheme::dark ? "\"dark\"" : scheme == ColorScheme::light ? "\"light\"" : "null";
    script.replace(QStringLiteral("/*@COLOR_SCHEME@*/null"), QString::fromLatin1(scheme_text));
    script.replace(QStringLiteral("/*@QWEBCHANNEL_JS@*/"), read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    return script;
}

bool is_media_feature(QWebEnginePage::Feature feature) {
    return feature == QWebEnginePage::MediaAudioCapture || feature == QWebEnginePage::MediaVideoCapture ||
           feature == QWebEnginePage::MediaAudioVideoCapture;
}

}  // namespace

WebPage::WebPage(const ApplicationContext& context, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), context_(context) {
    // Every request must be answered: an unanswered one leaves getUserMedia pending.
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::answer_permission);
}

bool WebPage::is_app_url(const QUrl& url) const {
    QUrl target = url;
    // A blob: URL belongs to the origin inside it (downloads of page-made files).
    if (target.scheme() == QLatin1String("blob")) target = QUrl(url.path());
    const QByteArray scheme = target.scheme().toUtf8();
    const QByteArray host = target.host().toUtf8();
    return is_app_origin(UrlParts{std::string_view(scheme.constData(), static_cast<std::size_t>(scheme.size())),
                                  std::string_view(host.constData(), static_cast<std::size_t>(host.size())),
                                  target.port(), !target.userInfo().isEmpty()},
                         context_.use_dev_server);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_app_url(url)) return true;
    // Frames of the page may start blank; nothing else leaves the app origin (a file
    // dropped on the window, a link, a redirect).
    if (!is_main_frame && url.toString() == QLatin1String("about:blank")) return true;
    log::write(fmt::format("[shell] navigation refused {} type={}",
                           log::kv("url", url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString()),
                           static_cast<int>(type)));
    return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
    if (level != ErrorMessageLevel) return;
    log::write(fmt::format("[shell] page error {} {} line={}", log::kv("message", message.toStdString()),
                           log::kv("source", source.toStdString()), line));
}

void WebPage::answer_permission(const QUrl& origin, Feature feature) {
    const bool grant = is_media_feature(feature) && is_app_url(origin);
    setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

MainWindow::MainWindow(const ApplicationContext& context, const WindowConfig& config, Dispatch dispatch,
                       QWebEngineProfile* profile, ColorScheme desktop_scheme)
    : context_(context) {
    page_ = new WebPage(context, profile, this);
    setPage(page_);

    channel_ = new QWebChannel(this);
    bridge_ = new BridgeObject(context, std::move(dispatch), this, page_);
    channel_->registerObject(QStringLiteral("tarnivell"), bridge_);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("tarnivell-bridge"));
    script.setSourceCode(bridge_script(context, desktop_scheme));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page_->scripts().insert(script);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        app::startup_mark("page load started");
        bridge_->forget_pieces();
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [](bool ok) { app::startup_mark(ok ? "page loaded" : "page load failed"); });

    setWindowTitle(QString::fromStdString(config.title));
    resize(config.width, config.height);
    if (!config.resizable) setFixedSize(config.width, config.height);
    if (!config.decorations) setWindowFlag(Qt::FramelessWindowHint);
    setUrl(start_url(context, config));
}

void WindowEventSink::emit(std::string_view event, std::string payload_json) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;  // the monitor's thread outlives the event loop
    QPointer<MainWindow> window = window_;
    QMetaObject::invokeMethod(
        app,
        [window, name = std::string(event), payload = std::move(payload_json)] {
            if (window) window->deliver_event(name, payload);
        },
        Qt::QueuedConnection);
}

void MainWindow::deliver_event(const std::string& event, const std::string& payload_json) {
    if (!page_->is_app_url(page_->url())) return;
    // The payload travels as a JSON string and is parsed in the page, so no text of
    // it is ever evaluated as script.
    const std::string script = fmt::format("window.__tarnivellEvent && window.__tarnivellEvent({}, {});",
                                           dump(nlohmann::json(event)), dump(nlohmann::json(payload_json)));
    page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    const qreal ratio = devicePixelRatioF();
    const nlohmann::json payload = {{"width", static_cast<long long>(event->size().width() * ratio)},
                                    {"height", static_cast<long long>(event->size().height() * ratio)}};
    deliver_event("window/resized", dump(payload));
}

}  // namespace tarnivell::shell::qt
