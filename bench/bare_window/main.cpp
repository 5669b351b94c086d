// The reference window of the shell benchmark: Qt WebEngine as the shell sets
// it up (offscreen-capable QApplication, an off-the-record profile, a URL
// scheme of its own with Host syntax), showing one trivial page whose inline
// script reports back at once. It writes "[bare] first script" to standard
// error when the page's script has run, the moment the shell's "[shell] first
// command" line stands for.
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QBuffer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div id=\"root\">bare</div><script>console.error('first script')</script></body></html>";

// The same step lines as the app's start-up trace, so the benchmark can lay
// the two timelines side by side.
void mark(const char* step) {
    const double epoch_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "[startup] step=\"%s\" ms=0 epoch_ms=%.1f\n", step, epoch_ms);
}

class Handler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto* buffer = new QBuffer(job);
        buffer->setData(kPage, sizeof kPage - 1);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html", buffer);
    }
};

class Page final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        if (message == QLatin1String("first script")) {
            mark("first command");
            std::fputs("[bare] first script\n", stderr);
            std::fflush(stderr);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    QWebEngineUrlScheme scheme("bare");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    mark("qt application");
    auto* profile = new QWebEngineProfile(&app);
    profile->installUrlSchemeHandler("bare", new Handler(profile));
    mark("web profile");
    QWebEngineView view;
    auto* page = new Page(profile, &view);
    view.setPage(page);
    QObject::connect(page, &QWebEnginePage::loadStarted, [] { mark("page load started"); });
    QObject::connect(page, &QWebEnginePage::loadFinished, [](bool) { mark("page loaded"); });
    view.resize(1480, 920);
    view.setUrl(QUrl("bare://localhost/index.html"));
    view.show();
    return QApplication::exec();
}
