#include "platform/desktop.hpp"

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <locale.h>

#include "platform/process.hpp"
#include "util/text.hpp"

namespace tarnivell::platform {
namespace {

ToolOutcome from_run(const std::expected<ProcessOutput, ProcessError>& run_result, bool read_output = false) {
    if (!run_result) return ToolOutcome::not_started(run_result.error().message);
    return ToolOutcome::finished(run_result->success(),
                                 read_output ? util::program_text(run_result->stdout_bytes) : std::string());
}

bool show_items_over_dbus(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // The bus may start the file manager for this call; without one the
    // folder is opened instead.
    GVariant* reply = g_dbus_connection_call_sync(bus,
                                                  "org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1",
                                                  "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""),
                                                  nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE,
                                                  10000,
                                                  nullptr,
                                                  &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

void register_desktop_bus_types() {
    // The classes, not only the types: a class's initialisation names the
    // types of its properties, and that too is done here once.
    for (const GType type : {G_TYPE_CANCELLABLE,
                             G_TYPE_TASK,
                             G_TYPE_CREDENTIALS,
                             G_TYPE_SOCKET,
                             G_TYPE_SOCKET_CLIENT,
                             G_TYPE_SOCKET_CONNECTION,
                             G_TYPE_DBUS_AUTH_OBSERVER,
                             G_TYPE_DBUS_MESSAGE,
                             G_TYPE_DBUS_CONNECTION,
                             G_TYPE_DBUS_PROXY}) {
        g_type_class_unref(g_type_class_ref(type));
    }
}

std::string file_uri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string out = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

ToolOutcome LinuxDesktopTools::open_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return ToolOutcome::finished(false);
    return from_run(run({"gio", "open", file_uri(path)}));
}

ToolOutcome LinuxDesktopTools::reveal_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return ToolOutcome::finished(false);
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    GFile* parent = g_file_get_parent(file);
    gchar* parent_uri = parent != nullptr ? g_file_get_uri(parent) : g_file_get_uri(file);
    const std::string item(uri), folder(parent_uri);
    g_free(uri);
    g_free(parent_uri);
    if (parent != nullptr) g_object_unref(parent);
    g_object_unref(file);
    if (show_items_over_dbus(item)) return ToolOutcome::finished(true);
    return from_run(run({"gio", "open", folder}));
}

std::string desktop_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

namespace {

bool locale_installed(const char* name) {
    locale_t probe = ::newlocale(LC_ALL_MASK, name, nullptr);
    if (probe == nullptr) return false;
    ::freelocale(probe);
    return true;
}

// The desktop's language ("de_DE.UTF-8" as "de_DE" and "de") when its locale
// is not installed: a GTK program ends at once under it.
std::optional<std::pair<std::string, std::string>> desktop_language_without_locale() {
    if (locale_installed("")) return std::nullopt;
    const std::string desktop = desktop_locale();
    const std::string tag = desktop.substr(0, desktop.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::pair<std::string, std::string>{"C.UTF-8", ""};
    const std::string language = tag.substr(0, tag.find('_'));
    return std::pair<std::string, std::string>{desktop, tag == language ? tag : tag + ":" + language};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> language_environment(std::string_view language) {
    std::string_view posix;
    std::string_view fallbacks;
    std::string desktop_posix;
    std::string desktop_fallbacks;
    if (language == "zh-CN") {
        posix = "zh_CN.UTF-8";
        fallbacks = "zh_CN:zh";
    } else if (language == "en-US") {
        posix = "en_US.UTF-8";
        fallbacks = "en_US:en";
    } else if (auto desktop = desktop_language_without_locale()) {
        // The desktop's language, under a locale that exists.
        desktop_posix = std::move(desktop->first);
        desktop_fallbacks = std::move(desktop->second);
        posix = desktop_posix;
        fallbacks = desktop_fallbacks;
    } else {
        return {};
    }
    // The locale may not be generated on this machine. gettext then still follows
    // LANGUAGE, but never under the plain "C" locale a missing one falls back to:
    // C.UTF-8 keeps the texts translated.
    std::string locale(posix);
    if (!locale_installed(locale.c_str())) locale = "C.UTF-8";
    std::vector<std::pair<std::string, std::string>> env{{"LC_ALL", locale}, {"LANG", locale}};
    if (!fallbacks.empty()) env.insert(env.begin(), {"LANGUAGE", std::string(fallbacks)});
    return env;
}

ToolOutcome LinuxDesktopTools::choose_folder(const std::string& title, const std::string& language) {
    RunOptions options;
    options.env = language_environment(language);
    auto result = run({"zenity", "--file-selection", "--directory", "--title", title}, options);
    if (!result) return ToolOutcome::not_started(result.error().message);
    std::string chosen = util::program_text(result->stdout_bytes);
    if (result->success()) return ToolOutcome::finished(true, std::move(chosen));
    // zenity ends with status 1 and prints nothing when the dialog is cancelled.
    if (!result->timed_out && result->status.code == 1 && chosen.empty()) return ToolOutcome::finished(true);
    return ToolOutcome::finished(false);
}

ToolOutcome LinuxDesktopTools::open_camera_settings() {
    SpawnOptions options;
    options.stdin_mode = Stdio::null;
    // Standard output may carry a runner's answers: the tool gets none of it.
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::inherit;
    // The settings window is the user's once it is open: it stays when Tarnivell quits.
    options.ends_with_us = false;
    auto child = spawn({"gnome-control-center", "camera"}, options);
    if (!child) return ToolOutcome::not_started(child.error().message);
    // The settings window keeps its process alive while it is open; one that
    // is still running after a moment has opened, so it is left to the user.
    if (auto status = child->wait_for(std::chrono::seconds(2))) return ToolOutcome::finished(status->success());
    std::thread([running = std::move(*child)]() mutable { running.wait(); }).detach();
    return ToolOutcome::finished(true);
}

}  // namespace tarnivell::platform
