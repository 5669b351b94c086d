/*
 * Keeps the language of Qt's own dialogs in step with the locale carried by settings answers.
 * follow_settings_answer only records the setting; apply_dialog_language resolves it, compares it
 * with the language installed and swaps translators when they differ. The globals they share have
 * no lock, so calls must stay on one thread.
 */
#include "shell/qt/dialog_language.hpp"

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/log.hpp"

namespace tarnivell::shell::qt {
namespace {

std::string g_setting = "system";
std::string g_installed = "en-US";
std::vector<std::unique_ptr<QTranslator>> g_translators;

}  // namespace

void follow_settings_answer(std::string_view command, std::string_view answer_json) {
    if (command != "get_app_settings" && command != "update_app_settings") return;
    const auto value = nlohmann::json::parse(answer_json, nullptr, false);
    // A malformed answer parses to a discarded value, which is no object, so the earlier setting
    // stays.
    if (!value.is_object()) return;
    const auto locale = value.find("locale");
    if (locale != value.end() && locale->is_string()) g_setting = locale->get<std::string>();
}

std::string dialog_language() {
    // Other settings, such as the initial "system", follow the desktop's locale, where Chinese of
    // whatever region gives zh-CN.
    if (g_setting == "en-US" || g_setting == "zh-CN") return g_setting;
    return QLocale::system().language() == QLocale::Chinese ? "zh-CN" : "en-US";
}

void apply_dialog_language() {
    const std::string wanted = dialog_language();
    if (wanted == g_installed) return;
    for (const auto& translator : g_translators) QCoreApplication::removeTranslator(translator.get());
    g_translators.clear();
    // Recorded before loading, so a catalogue that fails to load is not tried again on the next
    // call.
    g_installed = wanted;
    if (wanted != "zh-CN") {
        log::write(fmt::format("[shell] dialog language {}", log::kv("language", wanted)));
        return;
    }
    // Qt's own widgets, and the web engine's part of the file dialog (its type filter).
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool loaded = true;
    for (const char* catalogue : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(QString::fromLatin1(catalogue), folder)) {
            loaded = false;
            // One catalogue failing to load does not keep the other from being installed.
            continue;
        }
        QCoreApplication::installTranslator(translator.get());
        g_translators.push_back(std::move(translator));
    }
    log::write(fmt::format("[shell] dialog language {} loaded={}", log::kv("language", wanted), loaded));
}

}  // namespace tarnivell::shell::qt
