/*
 * Splits path text into name, parent and extension without touching the disk, and runs the
 * commands on recent media and the media folder. The path functions share one trimming step, so
 * name and parent are cut at the same slash. The commands reach the storage service through the
 * lock in AppState; those that also need the desktop take what they need from the service, let go
 * of the lock, and then call the desktop. Opening and revealing record a tracking event once the
 * desktop has succeeded.
 */
#include "commands/library.hpp"

#include "commands/app_state.hpp"
#include "commands/tracking.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "storage/text.hpp"

#include <cerrno>

namespace tarnivell::commands {

namespace text = storage::text;
using PathUse = storage::StorageService::PathUse;

namespace {
// The path without trailing separators and "." components, which name no file.
std::string_view without_trailing_dots(std::string_view p) {
    // Loops because stripping one ending can expose another: "a/./" becomes "a/.", then "a". The
    // size limits keep the root, so "/" and "/." come back whole and the callers test for both.
    for (;;) {
        if (p.size() > 1 && p.back() == '/') {
            p.remove_suffix(1);
        } else if (p.size() > 2 && p.ends_with("/.")) {
            p.remove_suffix(2);
        } else {
            return p;
        }
    }
}
}  // namespace

std::optional<std::string> path_file_name(const std::string& path) {
    const std::string_view p = without_trailing_dots(path);
    if (p.empty() || p == "/" || p == "." || p == "/.") return std::nullopt;
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return std::string(name);
}

// The parent of the same normalised path the name comes from.
std::optional<std::string> path_parent(const std::string& path) {
    std::string_view p = without_trailing_dots(path);
    if (p.empty() || p == "/" || p == "/.") return std::nullopt;
    const auto slash = p.rfind('/');
    // A bare name such as "a.jpg" has an empty parent, which is an answer and differs from the
    // none of the root. For "/a.jpg" the slash at 0 is itself the parent; "/m//a.jpg" gives "/m"
    // once the doubled slash is dropped below.
    if (slash == std::string_view::npos) return std::string();
    if (slash == 0) return std::string("/");
    std::string_view parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return std::string(parent);
}

std::optional<std::string> path_extension(const std::string& path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // A dot at 0 opens a hidden name, so ".png" has no extension; "a.tar.gz" gives "gz", and "a."
    // gives an empty text instead of none.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::string media_type_from_path(const std::string& path) {
    auto ext = path_extension(path);
    if (ext && text::valid_utf8(*ext)) {
        const std::string lowered = text::lower(*ext);
        if (lowered == "jpg" || lowered == "jpeg" || lowered == "png") return "image";
    }
    return "video";
}

std::vector<contracts::MediaItem> list_recent_media(std::optional<std::uint64_t> limit, AppState& state) {
    return state.storage.lock()->list_recent_media(limit.value_or(10));
}

Status open_media(const std::string& path, AppState& state) {
    if (text::is_blank(path)) {
        return fail(codes::CAMERA_OPEN_FAILED, "A path is required before the selected media file can be opened.");
    }
    // The handler gets the path of the file that was opened below the media
    // folder, not the name as sent, which a swapped link could turn elsewhere.
    std::string target;
    {
        // This lock ends with the block, so the storage service is free while the system handler
        // starts.
        auto storage = state.storage.lock();
        auto opened = storage->open_media_path(path, PathUse::target);
        if (!opened) {
            return fail(codes::CAMERA_OPEN_FAILED,
                        "The selected media file could not be opened with the system handler.");
        }
        target = std::move(opened->real_path);
    }
    const platform::ToolOutcome outcome = state.desktop->open_file(target);
    if (outcome.start_error) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to open the selected media file with the system handler. " + *outcome.start_error);
    }
    if (!outcome.succeeded) {
        return fail(codes::CAMERA_OPEN_FAILED, "The selected media file could not be opened with the system handler.");
    }
    track_event_internal("recent_media_opened", {{"media_type", media_type_from_path(path)}}, state);
    return {};
}

Status reveal_in_finder(const std::string& path, AppState& state) {
    if (text::is_blank(path)) {
        return fail(codes::CAMERA_OPEN_FAILED, "A path is required before a file manager reveal can be attempted.");
    }
    // The file manager is asked without the storage lock, which the window's own
    // commands take: a D-Bus call or a tool can take a while.
    Result<std::string> real_path = state.storage.lock()->path_to_reveal(path);
    if (!real_path) return std::unexpected(real_path.error());
    if (auto revealed = storage::reveal_with(*state.desktop, *real_path); !revealed) return revealed;
    track_event_internal("reveal_in_finder", {{"media_type", media_type_from_path(path)}}, state);
    return {};
}

Status delete_media(const std::string& path, AppState& state) {
    // One lock spans both steps, so no other command sees the list between them. The entry goes
    // only after the deletion succeeded: a failed one leaves it listed.
    auto storage = state.storage.lock();
    if (auto deleted = storage->delete_media_file(path); !deleted) return deleted;
    return storage->remove_recent_media(path);
}

std::string get_media_directory_label(AppState& state) {
    return state.storage.lock()->media_directory_label();
}

contracts::MediaDirectoryState get_media_directory_state(AppState& state) {
    return state.storage.lock()->media_directory_state();
}

namespace {

// The chooser speaks the language chosen in the settings; with "system" it is
// the desktop's, as the page's is.
std::string chooser_title(const std::string& language) {
    const std::string desktop = platform::desktop_locale();
    // An empty language stands for the desktop's: with "" a desktop locale of "zh_TW" gives the
    // Chinese title, while "en-US" stays English on the same desktop.
    const bool chinese = language == "zh-CN" || (language.empty() && desktop.starts_with("zh"));
    return chinese ? "选择 Tarnivell 媒体文件夹" : "Choose a Tarnivell media folder";
}

}  // namespace

Result<std::optional<contracts::MediaDirectoryState>> select_media_directory(AppState& state) {
    std::string language = state.storage.lock()->settings().locale;
    // A stored locale other than these two becomes empty, which chooser_title reads as the
    // desktop's choice.
    if (language != "en-US" && language != "zh-CN") language.clear();
    // No storage lock is held here: the user may leave the chooser open for long, and other
    // commands need the service meanwhile.
    const platform::ToolOutcome outcome = state.desktop->choose_folder(chooser_title(language), language);
    if (outcome.start_error) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to open the media directory chooser. " + *outcome.start_error);
    }
    if (!outcome.succeeded) {
        return fail(codes::CAMERA_OPEN_FAILED, "The media directory chooser did not complete successfully.");
    }
    const std::string chosen = text::trim(outcome.output);
    // A chooser that succeeded with blank output counts as cancelled. The answer is an empty
    // optional inside a success, so the caller can tell it from a failure.
    if (chosen.empty()) return std::optional<contracts::MediaDirectoryState>{};
    auto selected = state.storage.lock()->select_media_directory(chosen);
    if (!selected) return std::unexpected(selected.error());
    return std::optional<contracts::MediaDirectoryState>(std::move(*selected));
}

contracts::MediaDirectoryState reset_media_directory(AppState& state) {
    return state.storage.lock()->reset_media_directory_to_default();
}

}  // namespace tarnivell::commands
