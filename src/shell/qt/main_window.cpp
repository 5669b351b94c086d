#include "shell/qt/main_window.hpp"
#include "shell/qt/dialog_language.hpp"

#include <chrono>
#include <cstdlib>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "shell/qt/app_url.hpp"
#include "shell/qt/bridge_object.hpp"
#include "util/log.hpp"

namespace tarnivell::shell::qt {
namespace {

// A scripted dialog held open: the window's events go on in a loop of its own, as
// they do under a shown dialog, while the page waits for the answer.
DialogAnswer held_open(DialogAnswer answer) {
    if (answer.held.count() <= 0) return answer;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(answer.held.count()), &loop, &QEventLoop::quit);
    loop.exec();
    return answer;
}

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

const char* scheme_name(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? "dark" : scheme == ColorScheme::light ? "light" : nullptr;
}

// The bridge script with the allowed origins and qwebchannel.js filled in.
QString bridge_script(const ApplicationContext& context, ColorScheme scheme) {
    nlohmann::json origins = nlohmann::json::array();
    origins.push_back(fmt::format("{}://{}", kAppScheme, kAppHost));
    if (context.use_dev_server) origins.push_back(fmt::format("http://localhost:{}", kDevServerPort));
    QString script = read_resource(QStringLiteral(":/tarnivell/bridge.js"));
    script.replace(QStringLiteral("/*@ALLOWED_ORIGINS@*/[]"), QString::fromStdString(origins.dump()));
    const char* name = scheme_name(scheme);
    script.replace(QStringLiteral("/*@COLOR_SCHEME@*/null"),
                   name != nullptr ? QStringLiteral("\"%1\"").arg(QLatin1String(name)) : QStringLiteral("null"));
    script.replace(QStringLiteral("/*@QWEBCHANNEL_JS@*/"),
                   read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    return script;
}

// The page records video without sound: the camera only.
bool is_camera_feature(QWebEnginePage::Feature feature) {
    return feature == QWebEnginePage::MediaVideoCapture;
}

}  // namespace

WebPage::WebPage(const ApplicationContext& context, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent),
      context_(context),
      dialog_script_(DialogScript::from_env(std::getenv("TARNIVELL_DIALOG_SCRIPT"))) {
    // Every request must be answered: an unanswered one leaves getUserMedia pending.
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::answer_permission);
}

bool WebPage::is_app_url(const QUrl& url) const {
    // A blob: URL belongs to the origin inside it (downloads of page-made files).
    if (url.scheme() == QLatin1String("blob")) return is_app_qurl(QUrl(url.path()), context_.use_dev_server);
    return is_app_qurl(url, context_.use_dev_server);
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
    log::write(fmt::format("[shell] page error {} {} line={}",
                           log::kv("message", message.toStdString()),
                           log::kv("source", source.toStdString()),
                           line));
}

QWidget* WebPage::dialog_parent() const {
    return qobject_cast<QWidget*>(parent());
}

QString WebPage::dialog_title() const {
    return QString::fromStdString(context_.identity.product_name);
}

void WebPage::javaScriptAlert(const QUrl&, const QString& message) {
    apply_dialog_language();
    if (dialog_script_) {
        (void)held_open(dialog_script_->answer(DialogKind::alert, message.toStdString(), {}));
        return;
    }
    QMessageBox::information(dialog_parent(), dialog_title(), message);
}

bool WebPage::javaScriptConfirm(const QUrl&, const QString& message) {
    apply_dialog_language();
    if (dialog_script_)
        return held_open(dialog_script_->answer(DialogKind::confirm, message.toStdString(), {})).accepted;
    return QMessageBox::question(
               dialog_parent(), dialog_title(), message, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

bool WebPage::javaScriptPrompt(const QUrl&, const QString& message, const QString& default_value, QString* result) {
    apply_dialog_language();
    if (dialog_script_) {
        DialogAnswer answer =
            held_open(dialog_script_->answer(DialogKind::prompt, message.toStdString(), default_value.toStdString()));
        if (answer.accepted && result != nullptr) *result = QString::fromStdString(answer.text);
        return answer.accepted;
    }
    QInputDialog dialog(dialog_parent());
    dialog.setWindowTitle(dialog_title());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(message);
    dialog.setTextValue(default_value);
    // Left to itself the dialog opens at a size that cuts off its buttons' row:
    // it gets its layout's whole height and room for a name.
    dialog.ensurePolished();
    if (QLayout* layout = dialog.layout()) layout->activate();
    dialog.setMinimumSize(dialog.minimumSizeHint().expandedTo(QSize(360, 0)));
    dialog.resize(dialog.sizeHint().expandedTo(dialog.minimumSize()));
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (ok && result != nullptr) *result = dialog.textValue();
    return ok;
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                 const QStringList& accepted_mime_types) {
    apply_dialog_language();
    return QWebEnginePage::chooseFiles(mode, old_files, accepted_mime_types);
}

void WebPage::answer_permission(const QUrl& origin, Feature feature) {
    const bool grant = is_camera_feature(feature) && is_app_url(origin);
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

    install_bridge_script(desktop_scheme);
    connect(page_, &QWebEnginePage::windowCloseRequested, this, [this] {
        // Only the close that the user asked for; a moment more lets the
        // page's last calls (sent from its unload handlers) arrive.
        if (close_requested_) QTimer::singleShot(250, this, &MainWindow::finish_close);
    });
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        app::startup_mark("page load started");
        bridge_->forget_pieces();
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [](bool ok) {
        app::startup_mark(ok ? "page loaded" : "page load failed");
    });

    setWindowTitle(QString::fromStdString(config.title));
    resize(config.width, config.height);
    if (!config.resizable) setFixedSize(config.width, config.height);
    if (!config.decorations) setWindowFlag(Qt::FramelessWindowHint);
    setUrl(start_url(context, config));
}

void MainWindow::install_bridge_script(ColorScheme scheme) {
    // The script of the next page load carries the scheme of that moment.
    for (const QWebEngineScript& old : page_->scripts().find(QStringLiteral("tarnivell-bridge"))) {
        page_->scripts().remove(old);
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("tarnivell-bridge"));
    script.setSourceCode(bridge_script(context_, scheme));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page_->scripts().insert(script);
}

void MainWindow::set_color_scheme(ColorScheme scheme) {
    install_bridge_script(scheme);
    if (!page_->is_app_url(page_->url())) return;
    const char* name = scheme_name(scheme);
    const QString script =
        QStringLiteral("window.__tarnivellColorScheme && window.__tarnivellColorScheme(%1);")
            .arg(name != nullptr ? QStringLiteral("\"%1\"").arg(QLatin1String(name)) : QStringLiteral("null"));
    page_->runJavaScript(script, QWebEngineScript::MainWorld);
}

namespace {
// How long a closing window waits for the page to store a recording in progress: its
// remaining data and the stop, on a machine that may be slow. The desktop's logout waits
// longer before it kills.
constexpr std::chrono::milliseconds kPageQuitWait{20000};
}  // namespace

void MainWindow::closeEvent(QCloseEvent* event) {
    if (close_granted_) {
        QWebEngineView::closeEvent(event);
        return;
    }
    event->ignore();
    if (close_requested_) return;
    close_requested_ = true;
    // First the page stops and stores a recording in progress: what it recorded and has
    // not handed over yet (seconds of it when the machine is slow) would end with the
    // window. Waited for at most kPageQuitWait; the core stores what it was handed.
    page_->runJavaScript(
        QStringLiteral("typeof window.__tarnivellBeforeQuit === 'function' && (window.__tarnivellBeforeQuit(), true)"),
        QWebEngineScript::MainWorld,
        [this](const QVariant& asked) {
            if (asked.toBool()) {
                await_page_quit();
            } else {
                request_page_close();
            }
        });
    QTimer::singleShot(kPageQuitWait, this, &MainWindow::request_page_close);  // a page that does not finish
}

void MainWindow::await_page_quit() {
    if (page_close_requested_) return;
    page_->runJavaScript(QStringLiteral("window.__tarnivellQuitReady === true"),
                         QWebEngineScript::MainWorld,
                         [this](const QVariant& ready) {
                             if (ready.toBool()) {
                                 request_page_close();
                             } else {
                                 QTimer::singleShot(100, this, &MainWindow::await_page_quit);
                             }
                         });
}

void MainWindow::request_page_close() {
    if (page_close_requested_) return;
    page_close_requested_ = true;
    page_->triggerAction(QWebEnginePage::RequestClose);
    QTimer::singleShot(2000, this, &MainWindow::finish_close);  // a page that does not answer
}

void MainWindow::finish_close() {
    if (close_granted_) return;
    close_granted_ = true;
    close();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (request == nullptr || !request->isContentEditable()) {
        event->accept();
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto action : {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste}) {
        menu->addAction(page_->action(action));
    }
    menu->popup(event->globalPos());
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
                                           dump(nlohmann::json(event)),
                                           dump(nlohmann::json(payload_json)));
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
