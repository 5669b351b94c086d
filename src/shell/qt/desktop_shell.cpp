#include "shell/qt/desktop_shell.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <fmt/format.h>

#include "app/startup.hpp"
#include "shell/desktop_env.hpp"
#include "shell/page_origin.hpp"
#include "shell/qt/main_window.hpp"
#include "shell/qt/scheme_handler.hpp"
#include "util/log.hpp"

namespace tarnivell::shell::qt {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// Files the page hands over for download (the preset export) go to the user's
// download folder under the name the page chose; Chromium numbers a duplicate.
void accept_download(QWebEngineDownloadRequest* download) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    QDir().mkpath(folder);
    download->setDownloadDirectory(folder);
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download] {
        if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            log::write(
                fmt::format("[shell] download saved {}", log::kv("file", download->downloadFileName().toStdString())));
        } else {
            log::write(fmt::format("[shell] download failed {}",
                                   log::kv("reason", download->interruptReasonString().toStdString())));
        }
    });
    download->accept();
}

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, a terminal's Ctrl-C) close
// the window as the user would: the page's unload handlers run, the event loop
// ends, and what records is stored on the way out.
void watch_quit_signals(std::function<void()> quit) {
    const int fd = app::install_quit_signals();
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd, quit = std::move(quit)] {
        const int sig = app::take_quit_signal(fd);
        if (sig == 0) return;
        log::write(fmt::format("[shell] quitting on a signal signal={}", sig));
        quit();
    });
}

}  // namespace

Result<int> run_desktop_shell(int argc, char** argv, ApplicationContext context, Dispatch dispatch, SetupHook setup,
                              const std::function<void()>& engine_started) {
    SchemeHandler::register_scheme();

    QCoreApplication::setApplicationName(QString::fromStdString(context.identity.product_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(context.identity.version));
    QCoreApplication::setOrganizationName(QString::fromStdString(context.identity.author));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    app::startup_mark("qt application");

    // The executable carries the icon as raw RGBA; QImage only borrows the bytes,
    // which live as long as the process.
    if (context.icon.width > 0 && !context.icon.rgba.empty()) {
        const QImage icon(context.icon.rgba.data(),
                          context.icon.width,
                          context.icon.height,
                          context.icon.width * 4,
                          QImage::Format_RGBA8888);
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }

    // An off-the-record profile: the page keeps no storage of its own.
    auto* profile = new QWebEngineProfile(&app);
    profile->setHttpAcceptLanguage(
        QString::fromStdString(accept_language_header(preferred_languages(env("LANGUAGE"), env("LANG")))));
    profile->installUrlSchemeHandler(QByteArray(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())),
                                     new SchemeHandler(context.assets, profile));
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &accept_download);
    app::startup_mark("web profile");

    const WindowConfig* config = context.window("main");
    if (config == nullptr) {
        return fail("SHELL_FAILED", "no window \"main\" is configured", false);
    }
    // The desktop's light or dark setting, followed while the app runs. Read
    // before the services' thread begins, so GSettings' first use of GLib's
    // types (its dconf backend, its bus) meets no other thread's.
    std::unique_ptr<MainWindow> window;
    const auto gtk_theme = env("GTK_THEME");
    ColorSchemeWatch scheme_watch(gtk_theme ? std::optional<std::string>(*gtk_theme) : std::nullopt,
                                  [&window](ColorScheme now) {
                                      if (window) window->set_color_scheme(now);
                                  });
    if (engine_started) engine_started();
    // Window "main" is made once the event loop runs, then the setup hook.
    QTimer::singleShot(0, &app, [&, config] {
        app::startup_mark("event loop");
        window = std::make_unique<MainWindow>(context, *config, std::move(dispatch), profile, scheme_watch.current());
        app::startup_mark("window");
        if (config->fullscreen) {
            window->showFullScreen();
        } else if (config->maximized) {
            window->showMaximized();
        } else {
            window->show();
        }
        if (setup) setup(std::make_shared<WindowEventSink>(window.get()));
        app::startup_mark("setup hook");
        // Installed once the web engine has started: it sets these signals
        // back to their defaults as it starts.
        watch_quit_signals([&window] {
            if (window) {
                window->close();
            } else {
                QApplication::quit();
            }
        });
    });
    const int status = QApplication::exec();
    window.reset();
    return status;
}

void show_start_refusal(int argc, char** argv, const std::string& message, const std::string& ok_label) {
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tarnivell"), QString::fromStdString(message));
    box.setObjectName(QStringLiteral("start-refusal"));
    box.addButton(QString::fromStdString(ok_label), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace tarnivell::shell::qt
