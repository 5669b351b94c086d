#pragma once

#include <string>
#include <string_view>

namespace tarnivell::shell::qt {

// The shell's own dialogs (alert, confirm, prompt, the file chooser) speak the
// language chosen in the app's settings, as the page does: the shell learns it
// from the settings the core answers the page. GUI thread only.
void follow_settings_answer(std::string_view command, std::string_view answer_json);

// Installs Qt's own translations for that language, or none for English; called
// before each dialog opens, so a change in the settings counts from the next one.
void apply_dialog_language();

// "en-US" or "zh-CN": the setting, with "system" resolved by the desktop's locale.
std::string dialog_language();

}  // namespace tarnivell::shell::qt
