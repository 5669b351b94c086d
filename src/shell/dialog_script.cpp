/*
 * Answers page dialogs from a JSON list, one entry per dialog. DialogScript::answer() has pick()
 * read the file and find the entry at answered_, pick_entry() match it to the dialog's kind, and
 * hold_of() add the hold time; it then logs the outcome. Failures travel as a cancelled answer
 * with a reason for the log, so a broken script cancels dialogs instead of raising an error.
 */
#include "shell/dialog_script.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/log.hpp"

namespace tarnivell::shell {
namespace {

struct Scripted {
    DialogAnswer answer;
    std::string reason;  // why the dialog was cancelled without an answer of its own
};

Scripted cancelled(std::string reason) {
    return {DialogAnswer{}, std::move(reason)};
}

// An entry's "holdMs", bounded; none or an unusable value holds nothing.
std::chrono::milliseconds hold_of(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("holdMs") || !entry["holdMs"].is_number()) return {};
    const double ms = entry["holdMs"].get<double>();
    // Written as a negation so that a NaN would be turned away along with zero and negative
    // values.
    if (!(ms > 0)) return {};
    const double longest = static_cast<double>(kLongestDialogHold.count());
    // The bound is applied while the value is still a double, since casting one too large for the
    // integer is undefined. Fractions are cut: 0.5 holds nothing, 1e12 becomes 600000.
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms < longest ? ms : longest));
}

Scripted pick_entry(const nlohmann::json& entry, DialogKind kind) {
    if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string()) {
        return cancelled("entry without a kind");
    }
    const std::string wanted = entry["kind"].get<std::string>();
    if (wanted == "cancel") return cancelled("");
    if (wanted != dialog_kind_name(kind)) return cancelled(fmt::format("script expected {}", wanted));
    // A missing "answer" counts as null: a plain Cancel for a prompt, but a cancellation with a
    // reason for a confirm. An alert ignores it.
    const nlohmann::json answer = entry.contains("answer") ? entry["answer"] : nlohmann::json();
    switch (kind) {
        case DialogKind::alert: return {DialogAnswer{true, {}}, {}};
        case DialogKind::confirm:
            if (!answer.is_boolean()) return cancelled("confirm answer is not true or false");
            return {DialogAnswer{answer.get<bool>(), {}}, {}};
        case DialogKind::prompt:
            if (answer.is_null()) return cancelled("");
            if (!answer.is_string()) return cancelled("prompt answer is not a text");
            return {DialogAnswer{true, answer.get<std::string>()}, {}};
    }
    return cancelled("unknown dialog");
}

Scripted pick(const std::string& path, std::size_t position, DialogKind kind) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return cancelled("script unreadable");
    std::ostringstream text;
    text << file.rdbuf();
    // With exceptions off, bad JSON comes back as a discarded value, which the next test catches;
    // an empty file ends there too.
    const nlohmann::json root = nlohmann::json::parse(text.str(), nullptr, false);
    if (root.is_discarded() || !root.is_array()) return cancelled("script is not a JSON list");
    if (position >= root.size()) return cancelled("script exhausted");
    const nlohmann::json& entry = root[position];
    Scripted scripted = pick_entry(entry, kind);
    // Set after the entry is judged, so a cancelled or mismatched entry is held as well.
    scripted.answer.held = hold_of(entry);
    return scripted;
}

}  // namespace

std::string_view dialog_kind_name(DialogKind kind) {
    switch (kind) {
        case DialogKind::alert: return "alert";
        case DialogKind::confirm: return "confirm";
        case DialogKind::prompt: return "prompt";
    }
    return "unknown";
}

std::optional<DialogScript> DialogScript::from_env(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view path(value);
    // Only a wholly blank value means no script; otherwise the path is kept as given, surrounding
    // spaces included.
    if (path.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    return DialogScript(std::string(path));
}

DialogAnswer DialogScript::answer(DialogKind kind, std::string_view message, std::string_view default_text) {
    Scripted scripted = pick(path_, answered_, kind);
    // Advances even when the entry did not fit or the file could not be read. A mismatch therefore
    // uses up its entry, and the next dialog takes the following one.
    ++answered_;
    std::string line =
        fmt::format("[shell] dialog {} {}", log::kv("kind", dialog_kind_name(kind)), log::kv("message", message));
    if (kind == DialogKind::prompt) line += " " + log::kv("default", default_text);
    line += " " + log::kv("result", scripted.answer.accepted ? "accepted" : "cancelled");
    if (kind == DialogKind::prompt && scripted.answer.accepted) line += " " + log::kv("answer", scripted.answer.text);
    if (!scripted.reason.empty()) line += " " + log::kv("reason", scripted.reason);
    // The hold is only logged and returned; this method does not wait, so the line is written
    // before that time has passed.
    if (scripted.answer.held.count() > 0) line += fmt::format(" held_ms={}", scripted.answer.held.count());
    log::write(line);
    return std::move(scripted.answer);
}

}  // namespace tarnivell::shell
