#pragma once

#include <optional>

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/application_context.hpp"
#include "shell/desktop_env.hpp"
#include "shell/dialog_script.hpp"
#include "shell/event_sink.hpp"
#include "shell/qt/desktop_shell.hpp"

class QWebChannel;

namespace tarnivell::shell::qt {

class BridgeObject;

// The page of window "main": only the app's own origin may be shown, and only it
// gets the camera (video capture; no microphone).
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(const ApplicationContext& context, QWebEngineProfile* profile, QObject* parent);
    bool is_app_url(const QUrl& url) const;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
    // The shell's own dialogs, titled with the app's name rather than the page's
    // address; answered from TARNIVELL_DIALOG_SCRIPT when that is set.
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                            const QStringList& accepted_mime_types) override;

private:
    void answer_permission(const QUrl& origin, Feature feature);
    QWidget* dialog_parent() const;
    QString dialog_title() const;

    const ApplicationContext& context_;
    std::optional<DialogScript> dialog_script_;
};

// Window "main": one web view, the bridge on its channel, and the event sink that
// pushes core events into the page.
class MainWindow : public QWebEngineView {
    Q_OBJECT
public:
    MainWindow(const ApplicationContext& context, const WindowConfig& config, Dispatch dispatch,
               QWebEngineProfile* profile, ColorScheme desktop_scheme);

    // Runs the page's listeners of the event; GUI thread only.
    void deliver_event(const std::string& event, const std::string& payload_json);

    // The desktop turned light or dark: the page's colour-scheme queries
    // answer anew and their change listeners run; GUI thread only.
    void set_color_scheme(ColorScheme scheme);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // No browser menu (back, reload, save, source, inspect): text fields get
    // cut, copy and paste, everything else nothing.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Closing lets the page store a recording in progress and then run its unload
    // handlers (they send the session's end), each bounded in time; the page itself
    // cannot close the window.
    void closeEvent(QCloseEvent* event) override;

private:
    void install_bridge_script(ColorScheme scheme);
    void finish_close();
    void await_page_quit();
    void request_page_close();

    bool close_requested_ = false;
    bool page_close_requested_ = false;
    bool close_granted_ = false;

    const ApplicationContext& context_;
    WebPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    BridgeObject* bridge_ = nullptr;
};

// Core events (the source monitor's thread) reach the window's page through the
// GUI thread; events for a window that has gone are dropped.
class WindowEventSink final : public EventSink {
public:
    explicit WindowEventSink(MainWindow* window) : window_(window) {}
    void emit(std::string_view event, std::string payload_json) override;

private:
    QPointer<MainWindow> window_;
};

}  // namespace tarnivell::shell::qt
