#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnivell::shell {

// The page's alert(), confirm() and prompt().
enum class DialogKind { alert, confirm, prompt };

std::string_view dialog_kind_name(DialogKind kind);

struct DialogAnswer {
    bool accepted = false;  // OK pressed (an alert is always acknowledged)
    std::string text;       // what a prompt answers when accepted
    // How long the dialog stays open before it answers, as a person would keep it
    // open (the page's script waits meanwhile; the window does not).
    std::chrono::milliseconds held{0};
};

// The longest a scripted dialog is held open.
inline constexpr std::chrono::milliseconds kLongestDialogHold{600'000};

// Answers the page's dialogs from a file instead of showing them, so a test can drive
// what needs a prompt or a confirmation (TARNIVELL_DIALOG_SCRIPT). The file is a JSON
// list, read again at every dialog; the n-th dialog takes the n-th entry:
//
//   [ {"kind": "prompt", "answer": "Bench"},     // OK with this text
//     {"kind": "prompt", "answer": null},        // Cancel
//     {"kind": "confirm", "answer": true},       // OK (false: Cancel)
//     {"kind": "alert"},
//     {"kind": "cancel"},                         // Cancel, whatever the dialog
//     {"kind": "prompt", "answer": null, "holdMs": 75000} ]
//                                                 // open 75 s, then Cancel
//
// "holdMs" (any entry, up to 10 minutes) keeps the dialog open that long before
// it answers, as a person who leaves it open would; the window goes on meanwhile.
//
// An entry of another kind than the dialog, a missing or unreadable file and a list
// that has run out all cancel the dialog. Every dialog is logged on one line.
class DialogScript {
public:
    explicit DialogScript(std::string path) : path_(std::move(path)) {}

    // The script named by the variable's value, or none when it is unset or blank.
    static std::optional<DialogScript> from_env(const char* value);

    DialogAnswer answer(DialogKind kind, std::string_view message, std::string_view default_text);

    std::size_t answered() const { return answered_; }

private:
    std::string path_;
    std::size_t answered_ = 0;
};

}  // namespace tarnivell::shell
