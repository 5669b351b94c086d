// The reference windows of the shell benchmarks: Qt WebEngine as the shell sets
// it up (offscreen-capable QApplication, an off-the-record profile, a URL
// scheme of its own with Host syntax), showing one trivial page.
//
//   bare-window                    the page's inline script reports back at once
//                                  ("[bare] first script");
//   bare-window --channel          the shell's QWebChannel and bridge script are
//                                  installed as the app installs them, and the
//                                  page's first desktopBridge.invoke is the mark
//                                  ("[bare] first command"), answered with null;
//   bare-window --previews URL...  the page shows each URL in an <img> of a 2x2
//                                  grid the size of the app's four slots (the
//                                  floor of the app's live previews);
//   bare-window --previews-canvas URL...  the same drawn into canvases from the
//                                  fetched streams (needs the streams readable by the
//                                  page: the benchmark starts it without web security).
//
// Each writes the same "[startup] step=..." lines as the app's start-up trace.
#include <chrono>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

constexpr char kPlainPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div id=\"root\">bare</div><script>console.error('first script')</script></body></html>";

constexpr char kChannelPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div id=\"root\">bare</div>"
    "<script>window.desktopBridge.invoke('get_app_settings').then(() => console.error('first answer'))</script>"
    "</body></html>";

constexpr char kCanvasScript[] = R"js(
const enc = new TextEncoder();
const find = (buf, pat, from) => {
  outer: for (let i = from; i <= buf.length - pat.length; i++) {
    for (let j = 0; j < pat.length; j++) if (buf[i + j] !== pat[j]) continue outer;
    return i;
  }
  return -1;
};
const HEAD_END = enc.encode("\r\n\r\n");
async function play(canvas) {
  const ratio = devicePixelRatio || 1;
  canvas.width = Math.round(canvas.clientWidth * ratio);
  canvas.height = Math.round(canvas.clientHeight * ratio);
  const ctx = canvas.getContext("2d");
  const response = await fetch(canvas.dataset.src, { cache: "no-store" });
  const reader = response.body.getReader();
  let buf = new Uint8Array(0);
  let pending = null;
  let busy = false;
  const draw = async () => {
    if (busy || !pending) return;
    busy = true;
    const blob = pending;
    pending = null;
    try {
      const bitmap = await createImageBitmap(blob);
      const scale = Math.min(canvas.width / bitmap.width, canvas.height / bitmap.height);
      const w = bitmap.width * scale, h = bitmap.height * scale;
      ctx.drawImage(bitmap, (canvas.width - w) / 2, (canvas.height - h) / 2, w, h);
      bitmap.close();
      canvas.dataset.drawn = "1";
    } catch (e) {
      console.error(`frame: ${e}`);
    }
    busy = false;
    draw();
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const next = new Uint8Array(buf.length + value.length);
    next.set(buf);
    next.set(value, buf.length);
    buf = next;
    for (;;) {
      const head = find(buf, HEAD_END, 0);
      if (head < 0) break;
      const text = new TextDecoder().decode(buf.subarray(0, head));
      const m = /content-length:\s*(\d+)/i.exec(text);
      if (!m) { buf = buf.subarray(head + 4); continue; }
      const length = Number(m[1]);
      if (buf.length < head + 4 + length) break;
      pending = new Blob([buf.slice(head + 4, head + 4 + length)], { type: "image/jpeg" });
      buf = buf.subarray(head + 4 + length);
      draw();
    }
  }
}
for (const c of document.querySelectorAll("canvas")) play(c).catch((e) => console.error(`stream: ${e}`));
)js";

void mark(const char* step) {
    const double epoch_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "[startup] step=\"%s\" ms=0 epoch_ms=%.1f\n", step, epoch_ms);
}

void say(const char* line) {
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Four pictures laid out as the app lays out four slots (its 1480x920 window less the
// top bar, sidebar and gallery gives each slot about 520x330 CSS pixels). With canvas,
// each stream is fetched, cut at its multipart boundaries and the newest JPEG decoded
// at the canvas's size into it, a frame at a time: the other draw path measured.
QByteArray previews_page(const QStringList& urls, bool canvas) {
    QByteArray page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title><style>"
        "body{margin:0;background:#111}#grid{display:grid;grid-template-columns:520px 520px;gap:8px;padding:8px}"
        "img,canvas{width:520px;height:330px;object-fit:contain;background:#000}</style></head>"
        "<body><div id=\"grid\">";
    for (const QString& url : urls) {
        const QByteArray u = url.toHtmlEscaped().toUtf8();
        page += canvas ? "<canvas data-src=\"" + u + "\"></canvas>" : "<img src=\"" + u + "\">";
    }
    page += "</div><script>";
    if (canvas) page += kCanvasScript;
    // Tells the benchmark once every picture shows frames.
    page +=
        "const shown = () => [...document.querySelectorAll('img')].every((i) => i.naturalWidth > 0) &&"
        " [...document.querySelectorAll('canvas')].every((c) => c.dataset.drawn);"
        "const poll = setInterval(() => { if (shown()) { clearInterval(poll); console.error('pictures running'); } }, "
        "100);"
        "console.error('first script')</script></body></html>";
    return page;
}

class Handler final : public QWebEngineUrlSchemeHandler {
public:
    Handler(QByteArray page, QObject* parent) : QWebEngineUrlSchemeHandler(parent), page_(std::move(page)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto* buffer = new QBuffer(job);
        buffer->setData(page_);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html", buffer);
    }

private:
    QByteArray page_;
};

// The shell's channel object, without a core: every call is answered with null.
class Bridge final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void part(double, const QString&) {}
    Q_INVOKABLE void invoke(double id, const QString&, const QString&, int) {
        if (!seen_) {
            seen_ = true;
            mark("first command");
            say("[bare] first command");
        }
        Q_EMIT settled(id, true, QStringLiteral("null"));
    }
    Q_INVOKABLE void shell(double id, const QString&, const QString&) { Q_EMIT settled(id, true, "null"); }

Q_SIGNALS:
    void settled(double id, bool ok, const QString& payload);

private:
    bool seen_ = false;
};

class Page final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        if (message == QLatin1String("first script")) {
            mark("first command");
            say("[bare] first script");
        } else {
            say(("[bare] page: " + message).toUtf8().constData());
        }
    }
};

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The app's bridge script, filled in as the shell fills it.
QString bridge_script() {
    QString script = read_resource(QStringLiteral(":/bare/bridge.js"));
    script.replace(QStringLiteral("/*@ALLOWED_ORIGINS@*/[]"), QStringLiteral("[\"bare://localhost\"]"));
    script.replace(QStringLiteral("/*@COLOR_SCHEME@*/null"), QStringLiteral("null"));
    script.replace(QStringLiteral("/*@QWEBCHANNEL_JS@*/"),
                   read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    mark("main");
    const bool channel = argc > 1 && std::strcmp(argv[1], "--channel") == 0;
    QStringList previews;
    const bool canvas = argc > 1 && std::strcmp(argv[1], "--previews-canvas") == 0;
    if (argc > 1 && (std::strcmp(argv[1], "--previews") == 0 || canvas)) {
        for (int i = 2; i < argc; ++i) previews << QString::fromLocal8Bit(argv[i]);
    }
    QWebEngineUrlScheme scheme("bare");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    mark("qt application");
    auto* profile = new QWebEngineProfile(&app);
    const QByteArray page_text = !previews.isEmpty() ? previews_page(previews, canvas)
                                 : channel           ? QByteArray(kChannelPage)
                                                     : QByteArray(kPlainPage);
    profile->installUrlSchemeHandler("bare", new Handler(page_text, profile));
    mark("web profile");
    QWebEngineView view;
    auto* page = new Page(profile, &view);
    view.setPage(page);
    if (channel) {
        auto* web_channel = new QWebChannel(&view);
        web_channel->registerObject(QStringLiteral("tarnivell"), new Bridge(&view));
        page->setWebChannel(web_channel, QWebEngineScript::MainWorld);
        QWebEngineScript script;
        script.setName(QStringLiteral("tarnivell-bridge"));
        script.setSourceCode(bridge_script());
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page->scripts().insert(script);
    }
    QObject::connect(page, &QWebEnginePage::loadStarted, [] { mark("page load started"); });
    QObject::connect(page, &QWebEnginePage::loadFinished, [](bool) { mark("page loaded"); });
    view.resize(1480, 920);
    view.setUrl(QUrl("bare://localhost/index.html"));
    view.show();
    return QApplication::exec();
}

#include "main.moc"
