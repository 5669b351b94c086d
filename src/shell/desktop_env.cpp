#include "shell/desktop_env.hpp"

#include <algorithm>

#include <gio/gio.h>

namespace tarnivell::shell {
namespace {

// "zh_CN.UTF-8@stroke" -> "zh-CN"; "" when the entry names no language.
std::string locale_to_tag(std::string_view entry) {
    const auto cut = entry.find_first_of(".@");
    if (cut != std::string_view::npos) entry = entry.substr(0, cut);
    if (entry.empty() || entry == "C" || entry == "POSIX") return {};
    std::string tag;
    for (const char c : entry) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return {};
        tag.push_back(c == '_' ? '-' : c);
    }
    return tag;
}

void add_unique(std::vector<std::string>& list, std::string tag) {
    if (!tag.empty() && std::ranges::find(list, tag) == list.end()) list.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> preferred_languages(std::optional<std::string_view> language_env,
                                             std::optional<std::string_view> lang_env) {
    std::vector<std::string> languages;
    const std::string lang_tag = lang_env ? locale_to_tag(*lang_env) : std::string{};
    // gettext ignores LANGUAGE while the locale is "C": so do we.
    if (language_env && !lang_tag.empty()) {
        std::string_view rest = *language_env;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add_unique(languages, locale_to_tag(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    add_unique(languages, lang_tag);
    if (languages.empty()) languages.emplace_back("en-US");
    return languages;
}

std::string accept_language_header(const std::vector<std::string>& languages) {
    std::string header;
    for (const auto& tag : languages) {
        if (!header.empty()) header += ',';
        header += tag;
    }
    return header;
}

ColorScheme color_scheme_from(std::optional<std::string_view> gnome_color_scheme,
                              std::optional<std::string_view> gtk_theme_env) {
    if (gnome_color_scheme) {
        if (*gnome_color_scheme == "prefer-dark") return ColorScheme::dark;
        if (*gnome_color_scheme == "prefer-light") return ColorScheme::light;
    }
    if (gtk_theme_env && !gtk_theme_env->empty()) {
        return gtk_theme_env->ends_with(":dark") ? ColorScheme::dark : ColorScheme::light;
    }
    return ColorScheme::unknown;
}

std::optional<std::string> read_gnome_color_scheme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* text = g_settings_get_string(settings, "color-scheme");
        if (text != nullptr) value = std::string(text);
        g_free(text);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

}  // namespace tarnivell::shell
