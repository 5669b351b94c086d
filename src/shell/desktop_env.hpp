#pragma once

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
// "color-scheme" setting ("prefer-dark", "prefer-light", "default") and, failing
// that, a GTK_THEME with the ":dark" variant.
ColorScheme color_scheme_from(std::optional<std::string_view> gnome_color_scheme,
                              std::optional<std::string_view> gtk_theme_env);

// Reads GNOME's setting through GSettings when its schema is installed.
std::optional<std::string> read_gnome_color_scheme();

}  // namespace tarnivell::shell
