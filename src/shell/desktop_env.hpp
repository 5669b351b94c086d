#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivell::shell {

// The desktop's preferred languages as BCP 47 tags, most preferred first, from
// LANGUAGE (a colon-separated list, honoured as gettext does only when a locale is
// set) and LANG ("zh_CN.UTF-8" gives "zh-CN"). "C" and "POSIX" name no language;
// with nothing usable the list is {"en-US"}.
std::vector<std::string> preferred_languages(std::optional<std::string_view> language_env,
                                             std::optional<std::string_view> lang_env);

// The same list as an Accept-Language value ("zh-CN,en-US").
std::string accept_language_header(const std::vector<std::string>& languages);

enum class ColorScheme { unknown, light, dark };

// The desktop's light or dark setting from what it exposes: GNOME's
// "color-scheme" setting ("prefer-dark", "prefer-light", "default"), failing
// that a GTK_THEME with the ":dark" variant, and failing that the GTK theme
// setting ("Adwaita-dark" is dark, any other name light).
ColorScheme color_scheme_from(std::optional<std::string_view> gnome_color_scheme,
                              std::optional<std::string_view> gtk_theme_env,
                              std::optional<std::string_view> gnome_gtk_theme = std::nullopt);

// Follows the desktop's light or dark setting while the app runs: GSettings'
// "color-scheme" and "gtk-theme" of org.gnome.desktop.interface, read at once
// and again on every change. Changes arrive on the thread whose GLib main
// context runs (the GUI thread); the callback hears only real changes.
class ColorSchemeWatch {
public:
    using Changed = std::function<void(ColorScheme)>;
    ColorSchemeWatch(std::optional<std::string> gtk_theme_env, Changed changed);
    ~ColorSchemeWatch();
    ColorSchemeWatch(const ColorSchemeWatch&) = delete;
    ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

    ColorScheme current() const { return current_; }

private:
    static void on_changed(void* settings, const char* key, void* self);
    ColorScheme read() const;

    std::optional<std::string> gtk_theme_env_;
    Changed changed_;
    void* settings_ = nullptr;  // GSettings*, none without the schema
    ColorScheme current_ = ColorScheme::unknown;
};

}  // namespace tarnivell::shell
