// How the media commands reach the paths the page sends: resolution below the
// media folders, reveal and delete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/process.hpp"
#include "storage/fs_ops.hpp"
#include "storage/media_files.hpp"
#include "storage/storage_service.hpp"

namespace tarnivell::storage {

// ---------------------------------------------------------------------------
// Path resolution

namespace {

namespace stdfs = std::filesystem;

// The absolute form of a path with symbolic links resolved as far as the path
// exists; what does not exist yet is normalised lexically.
std::optional<stdfs::path> resolved_path(const stdfs::path& path) {
    std::error_code ec;
    stdfs::path out = stdfs::weakly_canonical(stdfs::absolute(path, ec), ec);
    if (ec) return std::nullopt;
    return out.lexically_normal();
}

// A normalised folder path can end in a separator, which leaves an empty file name; "/m/cam/"
// becomes "/m/cam" here. The root "/" has no relative part, so the loop ends there instead of
// spinning.
stdfs::path without_trailing_separator(stdfs::path p) {
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Compares whole path components without touching the disk: "/m/cam/a.jpg" against "/m" gives
// "cam/a.jpg" and passes, while "/m" itself gives "." and "/m2/a.jpg" gives "../m2/a.jpg", so both
// fail. An empty result means that no relative form exists, as between an absolute and a relative
// path.
bool strictly_below(const stdfs::path& path, const stdfs::path& folder) {
    const stdfs::path rel = without_trailing_separator(path).lexically_relative(without_trailing_separator(folder));
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

// Hands back a descriptor on the containing folder and the bare entry name, so that callers act on
// the folder that was checked instead of walking the path again. EACCES stands for a path outside
// the roots or a refused one; other errno values come from the step that failed.
std::expected<StorageService::OpenedMediaPath, int> StorageService::open_media_path(const std::string& path,
                                                                                    PathUse use) const {
    if (path.empty() || fs::has_nul(path)) return std::unexpected(ENOENT);
    std::error_code ec;
    // Folds ".." away before the comparison with the roots, so "/m/../x/a.jpg" is judged as
    // "/x/a.jpg".
    const stdfs::path wanted = without_trailing_separator(stdfs::absolute(path, ec).lexically_normal());
    if (ec) return std::unexpected(ec.value());

    // The media folders first; a recent item's folder only for a path outside
    // them, and then that folder itself must be no link. The first folder that
    // holds the path decides: a refused walk is never tried again elsewhere.
    struct Root {
        stdfs::path folder;
        bool from_recent;
    };
    std::vector<Root> roots;
    for (const std::string& root : {active_media_directory(), default_media_directory_}) {
        if (root.empty() || fs::has_nul(root)) continue;
        roots.push_back({stdfs::absolute(root, ec).lexically_normal(), false});
        // Both spellings of a media folder count, as configured and with links resolved, so a path
        // given in either form finds its root.
        if (auto resolved = resolved_path(root)) roots.push_back({*resolved, false});
    }
    for (const auto& item : state_.recent_media) {
        const std::string parent = fs::parent_of(item.path);
        if (parent.empty() || fs::has_nul(parent)) continue;
        roots.push_back({stdfs::absolute(parent, ec).lexically_normal(), true});
    }
    const Root* root = nullptr;
    stdfs::path relative;
    for (const Root& r : roots) {
        if (r.folder.empty() || !strictly_below(wanted, r.folder)) continue;
        root = &r;
        // For "/m/cam/a.jpg" under "/m" this is "cam/a.jpg": "cam" is opened from the root's
        // descriptor and "a.jpg" becomes the entry name.
        relative = wanted.lexically_relative(without_trailing_separator(r.folder));
        break;
    }
    if (root == nullptr) return std::unexpected(EACCES);

    // Folds a link or boundary refusal into EACCES, the one value the callers test for; ENOENT and
    // the rest pass unchanged.
    const auto refused = [](int err) { return err == ELOOP || err == EXDEV ? EACCES : err; };
    platform::Fd root_fd(
        ::open(root->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (root->from_recent ? O_NOFOLLOW : 0)));
    if (!root_fd) return std::unexpected(refused(errno));
    OpenedMediaPath out;
    out.name = relative.filename().string();
    auto folder = fs::open_beneath(root_fd.get(), relative.parent_path().string(), O_PATH | O_DIRECTORY);
    if (!folder) return std::unexpected(refused(folder.error()));
    out.folder = platform::Fd(*folder);
    if (use == PathUse::target) {
        auto target = fs::open_beneath(out.folder.get(), out.name, O_PATH);
        if (!target) return std::unexpected(refused(target.error()));
        out.target = platform::Fd(*target);
    }
    auto folder_path = fs::path_of(out.folder.get());
    if (!folder_path) return std::unexpected(folder_path.error());
    out.real_path = fs::join(*folder_path, out.name);
    // The application's own folder stays out of reach even where it lies inside a media folder.
    // Both tests are needed: the first catches entries directly in it, the second deeper ones.
    if (auto own = resolved_path(deps_.folders.application_support);
        own && (stdfs::path(*folder_path) == without_trailing_separator(*own) ||
                strictly_below(stdfs::path(out.real_path), *own))) {
        return std::unexpected(EACCES);
    }
    return out;
}

Result<std::string> StorageService::path_to_reveal(const std::string& path) const {
    auto opened = open_media_path(path, PathUse::entry);
    if (!opened && opened.error() == EACCES) {
        return fail(codes::CAMERA_OPEN_FAILED, "The file manager could not reveal the selected media file.");
    }
    struct stat st{};
    // With flag 0 the call follows a link, so a link whose target is gone counts as a missing
    // file.
    if (!opened || ::fstatat(opened->folder.get(), opened->name.c_str(), &st, 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "The selected media file no longer exists on disk.");
    }
    return std::move(opened->real_path);
}

// Needs no service state, so a caller can take the path from path_to_reveal first and run the
// desktop tool separately.
Status reveal_with(platform::DesktopTools& desktop, const std::string& real_path) {
    const platform::ToolOutcome outcome = desktop.reveal_file(real_path);
    if (outcome.start_error) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to reveal the requested file in the file manager. " + *outcome.start_error);
    }
    if (!outcome.succeeded)
        return fail(codes::CAMERA_OPEN_FAILED, "The file manager could not reveal the selected media file.");
    return {};
}

Status StorageService::reveal_in_finder(const std::string& path) {
    auto real_path = path_to_reveal(path);
    if (!real_path) return std::unexpected(real_path.error());
    return reveal_with(*deps_.desktop, *real_path);
}

Status StorageService::delete_media_file(const std::string& path) {
    auto opened = open_media_path(path, PathUse::entry);
    if (!opened && opened.error() == EACCES) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to delete the selected media file. " + fs::os_error_text(EACCES));
    }
    struct stat st{};
    if (!opened || ::fstatat(opened->folder.get(), opened->name.c_str(), &st, 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "The selected media file no longer exists on disk.");
    }
    // The entry goes from the folder that was checked, whatever its path names by now.
    if (::unlinkat(opened->folder.get(), opened->name.c_str(), 0) != 0) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to delete the selected media file. " + fs::os_error_text(errno));
    }
    // A recording's poster goes with it: nothing else shows or removes it.
    const bool video = std::any_of(state_.recent_media.begin(), state_.recent_media.end(), [&](const auto& item) {
        return item.path == path && item.media_type == "video";
    });
    if (video) {
        const std::string poster = fs::file_name_of(poster_path_for(opened->name));
        struct stat pst{};
        // A link or folder that bears the poster's name is left alone. The result of the removal
        // is ignored, since the recording itself is already gone.
        if (poster != opened->name && ::fstatat(opened->folder.get(), poster.c_str(), &pst, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(pst.st_mode)) {
            ::unlinkat(opened->folder.get(), poster.c_str(), 0);
        }
    }
    return {};
}

}  // namespace tarnivell::storage
