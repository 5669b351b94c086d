/*
 * Carries calls from the page to the dispatcher and brings their answers back as settled signals.
 * invoke() checks the page's origin, joins the pieces gathered by part(), decodes the arguments
 * and hands the dispatcher a responder whose two callbacks share one CallState. Refusals made
 * before dispatch, and the answers of shell(), are emitted directly; later answers pass through
 * CallState, which moves them to the GUI thread. The held pieces and their sweep timer have no
 * lock, so the invokables belong on that thread too.
 */
#include "shell/qt/bridge_object.hpp"
#include "shell/qt/dialog_language.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QThread>
#include <QWebEnginePage>
#include <QWidget>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dispatch.hpp"
#include "shell/qt/app_url.hpp"
#include "util/log.hpp"

namespace tarnivell::shell::qt {
namespace {

std::string json_text(const std::string& text) {
    // Dumping the string as JSON adds quotes and escapes. The replace handler turns invalid UTF-8
    // into U+FFFD where the default one would throw, which in ~CallState would end the process.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The answer side of one call. Answers may come from any thread; they are
// delivered on the GUI thread, once. A call dropped unanswered (a task that ended
// abnormally) is rejected rather than left pending in the page forever.
struct CallState {
    QPointer<BridgeObject> bridge;
    double id = 0;
    std::string command;
    std::atomic<bool> answered{false};

    void answer(bool ok, std::string json) {
        // The exchange lets the first of several racing answers through; a later one, such as the
        // failure text after a handler answered and then threw, stops here.
        if (answered.exchange(true)) return;
        QPointer<BridgeObject> target = bridge;
        const double call_id = id;
        // The lambda copies what it needs instead of capturing this, since the CallState may be
        // destroyed before a queued delivery runs.
        auto deliver = [target,
                        call_id,
                        ok,
                        name = command,
                        payload = QString::fromUtf8(json.data(), static_cast<qsizetype>(json.size()))] {
            // Done even when the bridge is gone, and on the GUI thread, because the dialog
            // language is kept in globals without a lock.
            if (ok) follow_settings_answer(name, payload.toStdString());
            if (target) Q_EMIT target->settled(call_id, ok, payload);
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;  // a task that answers while the application ends
        if (QThread::currentThread() == app->thread()) {
            deliver();
        } else {
            // Queued on the application, not the bridge: the bridge may be destroyed meanwhile,
            // and its QPointer is tested only once the GUI thread runs the lambda.
            QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
        }
    }

    ~CallState() {
        if (!answered.load()) answer(false, json_text(fmt::format("Command {} ended without an answer", command)));
    }
};

}  // namespace

// How often the held pieces are looked at; a call is let go after CallPieces' own
// minute without a piece, so within this much more.
constexpr auto kPiecesSweep = std::chrono::seconds(10);

// The window is also the QObject parent and so owns the bridge; the context is kept by reference
// and must outlive it.
BridgeObject::BridgeObject(const ApplicationContext& context, Dispatch dispatch, QWidget* window, QWebEnginePage* page)
    : QObject(window), context_(context), dispatch_(std::move(dispatch)), window_(window), page_(page) {
    pieces_sweep_.setInterval(kPiecesSweep);
    connect(&pieces_sweep_, &QTimer::timeout, this, [this] {
        released(pieces_.expire(CallPieces::Clock::now()));
        if (pieces_.empty()) pieces_sweep_.stop();
    });
}

void BridgeObject::released(std::size_t bytes) {
    // malloc_trim walks the heap, so only a release of 16 MiB (16,777,216 bytes) or more pays for
    // it.
    if (bytes >= 16u * 1024u * 1024u) ::malloc_trim(0);
}

void BridgeObject::forget_pieces() {
    released(pieces_.clear());
    pieces_sweep_.stop();
}

bool BridgeObject::page_is_app() const {
    // The URL is read on each call, so navigating elsewhere withdraws the permission; a destroyed
    // page counts as foreign.
    return page_ && is_app_qurl(page_->url(), context_.use_dev_server);
}

void BridgeObject::answer(double id, bool ok, const std::string& json) {
    Q_EMIT settled(id, ok, QString::fromUtf8(json.data(), static_cast<qsizetype>(json.size())));
}

void BridgeObject::part(double id, const QString& piece) {
    if (!page_is_app()) return;
    // part() gives no answer of its own; trouble with the pieces surfaces when invoke() takes
    // them.
    pieces_.add(id, to_utf8(piece), CallPieces::Clock::now());
    if (!pieces_sweep_.isActive()) pieces_sweep_.start();
}

void BridgeObject::invoke(double id, const QString& command, const QString& args, int parts) {
    const std::string name = to_utf8(command);
    if (!page_is_app()) {
        answer(id, false, json_text(fmt::format("Command {} not allowed for this page", name)));
        return;
    }
    std::string text;
    // Pieces held for the id make it a call in pieces, whatever count its invoke gives.
    if (parts > 0 || pieces_.holds(id)) {
        // Measured before take(), since a refusal may let pieces go: with 40 MB held before and 10
        // MB after, released() is told 30 MB.
        const std::size_t held = pieces_.bytes();
        auto whole = pieces_.take(id, parts);
        if (whole) text = std::move(*whole);
        if (pieces_.empty()) pieces_sweep_.stop();
        if (!whole) {
            released(held - pieces_.bytes());
            if (whole.error() == CallPieces::Refusal::busy) {
                // What the others hold, as the bound counts it: the process's memory says
                // little of that beside the engine's own.
                log::write(fmt::format(
                    "[shell] unfinished call refused {} held_bytes={}", log::kv("command", name), pieces_.bytes()));
            }
            const std::string why =
                whole.error() == CallPieces::Refusal::busy
                    ? fmt::format(
                          "other unfinished calls already hold the {} bytes that may wait beside the "
                          "largest one; send it again once they are answered",
                          kUnfinishedCallsSpare)
                    : fmt::format("the arguments are larger than {} bytes or arrived incomplete", kArgumentLimit);
            answer(id, false, json_text(fmt::format("invalid args for command `{}`: {}", name, why)));
            return;
        }
    } else {
        text = to_utf8(args);
    }

    if (!first_command_seen_) {
        // One line that tells start-up time from outside (the shell benchmark reads it).
        first_command_seen_ = true;
        log::write(fmt::format("[shell] first command {}", log::kv("command", name)));
        app::startup_mark("first command");
    }

    auto decoded = bridge::decode_call_arguments(name, text);
    // Assigning a new string gives up the buffer before dispatch, so large arguments are not held
    // as text beside their decoded value; clear() would keep the capacity.
    text = std::string();
    if (!decoded) {
        answer(id, false, json_text(decoded.error()));
        return;
    }
    nlohmann::json value = std::move(*decoded);

    // Both callbacks and this frame share the state; when the last reference goes without an
    // answer, the destructor rejects the call.
    auto state = std::make_shared<CallState>();
    state->bridge = this;
    state->id = id;
    state->command = name;
    bridge::Responder responder{
        [state](std::string json) { state->answer(true, std::move(json)); },
        [state](std::string json) { state->answer(false, std::move(json)); },
    };
    bool known = false;
    try {
        known = dispatch_(bridge::Invoke{name, std::move(value), std::move(responder)});
    } catch (const std::exception& e) {
        state->answer(false, json_text(fmt::format("Command {} failed: {}", name, e.what())));
        return;
    }
    // This frame still holds the state, so the not-found text goes out before the destructor could
    // send its general one.
    if (!known) state->answer(false, json_text(bridge::not_found_text(name)));
}

void BridgeObject::shell(double id, const QString& operation, const QString& args) {
    const std::string op = to_utf8(operation);
    if (!page_is_app() || !context_.permits(op)) {
        answer(id, false, json_text(fmt::format("{} not allowed", op)));
        return;
    }
    // With exceptions off, malformed text gives a discarded value; is_boolean() is false for it,
    // so it meets the same refusal as a wrong type.
    const nlohmann::json value = nlohmann::json::parse(to_utf8(args), nullptr, false);
    if (op == "event:listen" || op == "event:unlisten") {
        answer(id, true, "null");
    } else if (op == "window:is-fullscreen") {
        answer(id, true, window_ && window_->isFullScreen() ? "true" : "false");
    } else if (op == "window:set-fullscreen") {
        if (!value.is_boolean()) {
            answer(id,
                   false,
                   json_text(fmt::format("invalid args `fullscreen` for command `{}`: expected a boolean", op)));
            return;
        }
        if (window_) {
            if (value.get<bool>()) {
                window_->showFullScreen();
            } else {
                window_->showNormal();
            }
        }
        answer(id, true, "null");
    } else {
        // Reached when the permission set allows an operation that has no branch here.
        answer(id, false, json_text(fmt::format("{} not allowed", op)));
    }
}

}  // namespace tarnivell::shell::qt
