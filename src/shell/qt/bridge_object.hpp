#pragma once

#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "shell/application_context.hpp"
#include "shell/call_pieces.hpp"
#include "shell/qt/desktop_shell.hpp"

class QWebEnginePage;
class QWidget;

namespace tarnivell::shell::qt {

// The one object published on the page's web channel. Its three invokables are all
// the page can reach of the shell: command calls, their large-argument pieces, and
// the shell operations of the window's permission set. Every answer comes back as
// settled(id, ok, json).
class BridgeObject : public QObject {
    Q_OBJECT
public:
    BridgeObject(const ApplicationContext& context, Dispatch dispatch, QWidget* window, QWebEnginePage* page);

    // One piece of the arguments of call id, sent before invoke(id, ..., parts).
    Q_INVOKABLE void part(double id, const QString& piece);
    // Calls a command; args is the JSON text of the arguments, or empty with parts
    // naming how many pieces were sent for it.
    Q_INVOKABLE void invoke(double id, const QString& command, const QString& args, int parts);
    // A shell operation such as "window:set-fullscreen", checked against the set.
    Q_INVOKABLE void shell(double id, const QString& operation, const QString& args);

    // Drops pieces of calls that will never be closed (the page reloaded).
    void forget_pieces();

    // Arguments larger than this are refused rather than held in memory.
    static constexpr std::size_t kArgumentLimit = kCallArgumentLimit;

Q_SIGNALS:
    void settled(double id, bool ok, const QString& payload);

private:
    bool page_is_app() const;
    void answer(double id, bool ok, const std::string& json);
    // After pieces were let go: large ones go back to the system, not only to the heap.
    static void released(std::size_t bytes);

    const ApplicationContext& context_;
    Dispatch dispatch_;
    QPointer<QWidget> window_;
    QPointer<QWebEnginePage> page_;
    CallPieces pieces_{kArgumentLimit};
    // Runs while pieces are held, letting go of calls whose invoke never came.
    QTimer pieces_sweep_;
    bool first_command_seen_ = false;
};

}  // namespace tarnivell::shell::qt
