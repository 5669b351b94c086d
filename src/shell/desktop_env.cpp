/*
 * Turns environment values and GNOME settings into a language list and a light or dark scheme. The
 * choosing is done by free functions over optional values, where none means unset.
 * ColorSchemeWatch uses one of them: read() passes two setting keys and the stored theme variable
 * to color_scheme_from(), and on_changed() reads again and compares with current_. Without the
 * schema settings_ stays null and the stored theme alone decides.
 */
#include "shell/desktop_env.hpp"

#include <algorithm>

#include <gio/gio.h>

#include "util/text.hpp"

namespace tarnivell::shell {
namespace {

// "zh_CN.UTF-8@stroke" -> "zh-CN"; "" when the entry names no language.
std::string locale_to_tag(std::string_view entry) {
    const auto cut = entry.find_first_of(".@");
    if (cut != std::string_view::npos) entry = entry.substr(0, cut);
    if (entry.empty() || entry == "C" || entry == "POSIX") return {};
    std::string tag;
    for (const char c : entry) {
        // One character outside this set drops the whole entry instead of being skipped, so no
        // comma or space can get from the environment into the header value.
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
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
        // "zh_CN:zh:en" with LANG "en_US.UTF-8" gives zh-CN, zh, en and then en-US from below.
        // Empty items between colons yield an empty tag, which add_unique() ignores.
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
                              std::optional<std::string_view> gtk_theme_env,
                              std::optional<std::string_view> gnome_gtk_theme) {
    // Only the two explicit preferences decide here; "default" or any other value falls through to
    // the theme names.
    if (gnome_color_scheme) {
        if (*gnome_color_scheme == "prefer-dark") return ColorScheme::dark;
        if (*gnome_color_scheme == "prefer-light") return ColorScheme::light;
    }
    // A theme variable that is set settles the matter both ways: without ":dark" the answer is
    // light, even when the GNOME theme is a dark one.
    if (gtk_theme_env && !gtk_theme_env->empty()) {
        return gtk_theme_env->ends_with(":dark") ? ColorScheme::dark : ColorScheme::light;
    }
    if (gnome_gtk_theme && !gnome_gtk_theme->empty()) {
        return util::ascii_lower(*gnome_gtk_theme).ends_with("-dark") ? ColorScheme::dark : ColorScheme::light;
    }
    return ColorScheme::unknown;
}

namespace {

// org.gnome.desktop.interface when its schema is installed (else none).
GSettings* interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    // Looked up first because creating a GSettings for a schema that is not installed ends the
    // process. TRUE searches the parent sources as well.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The settings object keeps its own reference to the schema, so the one from the lookup is
    // released here.
    g_settings_schema_unref(schema);
    return settings;
}

std::optional<std::string> string_key(GSettings* settings, const char* key) {
    if (settings == nullptr) return std::nullopt;
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    // Asking GSettings for a key its schema lacks is a fatal error, and an installed schema may be
    // too old to have "color-scheme". The schema got from the property is a reference of our own,
    // hence the unref below.
    const bool has = schema != nullptr && g_settings_schema_has_key(schema, key);
    if (schema != nullptr) g_settings_schema_unref(schema);
    if (!has) return std::nullopt;
    gchar* text = g_settings_get_string(settings, key);
    std::optional<std::string> value;
    if (text != nullptr) value = std::string(text);
    g_free(text);
    return value;
}

}  // namespace

// The starting value goes straight into current_ without calling changed_, so the owner asks
// current() for it.
ColorSchemeWatch::ColorSchemeWatch(std::optional<std::string> gtk_theme_env, Changed changed)
    : gtk_theme_env_(std::move(gtk_theme_env)), changed_(std::move(changed)) {
    GSettings* settings = interface_settings();
    settings_ = settings;
    current_ = read();
    if (settings != nullptr) {
        // GSettings reports changes of the keys read above.
        g_signal_connect(settings, "changed", G_CALLBACK(&ColorSchemeWatch::on_changed), this);
    }
}

ColorSchemeWatch::~ColorSchemeWatch() {
    if (settings_ != nullptr) {
        // Dropping our reference need not destroy the object if someone else holds one, so the
        // handler that carries `this` has to go first.
        g_signal_handlers_disconnect_by_data(settings_, this);
        g_object_unref(static_cast<GSettings*>(settings_));
    }
}

ColorScheme ColorSchemeWatch::read() const {
    auto* settings = static_cast<GSettings*>(settings_);
    const auto scheme = string_key(settings, "color-scheme");
    const auto theme = string_key(settings, "gtk-theme");
    return color_scheme_from(scheme,
                             gtk_theme_env_ ? std::optional<std::string_view>(*gtk_theme_env_) : std::nullopt,
                             theme ? std::optional<std::string_view>(*theme) : std::nullopt);
}

void ColorSchemeWatch::on_changed(void*, const char* key, void* self) {
    auto* watch = static_cast<ColorSchemeWatch*>(self);
    const std::string_view name = key != nullptr ? key : "";
    if (name != "color-scheme" && name != "gtk-theme") return;
    const ColorScheme now = watch->read();
    // A theme switch can touch both keys and so arrive twice; the second reading equals current_
    // and stops here.
    if (now == watch->current_) return;
    // Stored before the call, so a callback that asks current() gets the new value.
    watch->current_ = now;
    if (watch->changed_) watch->changed_(now);
}

}  // namespace tarnivell::shell
