#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnivell::platform {

// How a desktop tool run ended: it could not be started (with the operating
// system's text), or it ran and succeeded or failed; `output` is its standard
// output decoded and trimmed where the tool's answer is read.
struct ToolOutcome {
    std::optional<std::string> start_error;
    bool succeeded = false;
    std::string output;

    static ToolOutcome not_started(std::string error) { return ToolOutcome{std::move(error), false, {}}; }
    static ToolOutcome finished(bool ok, std::string out = {}) { return ToolOutcome{std::nullopt, ok, std::move(out)}; }
};

// The desktop's file handling: opening files, revealing them in the file
// manager, choosing a folder, the camera privacy settings.
class DesktopTools {
public:
    virtual ~DesktopTools() = default;
    // Opens the file with the default application (waits for the opener).
    virtual ToolOutcome open_file(const std::string& path) = 0;
    // Shows the file in the file manager, or opens its folder when no file
    // manager answers.
    virtual ToolOutcome reveal_file(const std::string& path) = 0;
    // Asks the user for a folder; a cancel succeeds with empty output. The
    // dialog speaks `language` ("en-US", "zh-CN"), or the desktop's own when
    // it is empty.
    virtual ToolOutcome choose_folder(const std::string& title, const std::string& language) = 0;
    // Opens the system's camera settings.
    virtual ToolOutcome open_camera_settings() = 0;
};

// The environment that makes a translated desktop program (zenity and its GTK
// dialog) speak `language` ("en-US", "zh-CN"). For any other (the desktop's
// own), nothing while the desktop's locale is installed; else the same
// fallback under the desktop's language.
std::vector<std::pair<std::string, std::string>> language_environment(std::string_view language);

// The desktop's locale as its programs read it (LC_ALL, LC_MESSAGES, then LANG),
// "de_DE.UTF-8"; empty when none is set.
std::string desktop_locale();

// gio open (with file:// URIs, so no path can pass for an option), the
// org.freedesktop.FileManager1 ShowItems call, zenity, gnome-control-center.
class LinuxDesktopTools final : public DesktopTools {
public:
    ToolOutcome open_file(const std::string& path) override;
    ToolOutcome reveal_file(const std::string& path) override;
    ToolOutcome choose_folder(const std::string& title, const std::string& language) override;
    ToolOutcome open_camera_settings() override;
};

// Registers GIO's D-Bus types while the process has one thread. GLib can
// deadlock when one thread is still registering a type (GDBusConnection, say,
// for GSettings' dconf backend on the window's thread) and another initialises
// a class that names it (GDBusProxy, for the keyring, on a core thread): each
// waits for a lock the other holds. Registered up front, neither waits.
void register_desktop_bus_types();

// The file:// URI of a path (relative paths resolve against the current folder).
std::string file_uri(const std::string& path);

}  // namespace tarnivell::platform
