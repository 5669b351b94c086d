// The notes of snapshots written to the media folder but not yet listed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "json/json.hpp"
#include "storage/fs_ops.hpp"
#include "storage/media_files.hpp"
#include "storage/storage_service.hpp"
#include "storage/text.hpp"
#include "util/log.hpp"

namespace tarnivell::storage {

using contracts::MediaItem;

namespace {

// A file name can hold 255 bytes; a longer path is named by its time and
// says its path only in its content.
constexpr std::size_t kLongestNoteName = 240;
constexpr std::string_view kNamedByPath = "path-";

// The path in a file name: "%" and "/" percent-encoded, nothing else.
std::string name_of_path(std::string_view path) {
    std::string out(kNamedByPath);
    for (const char c : path) {
        if (c == '%') {
            out += "%25";
        } else if (c == '/') {
            out += "%2F";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> path_of_name(std::string_view name) {
    if (!name.starts_with(kNamedByPath)) return std::nullopt;
    name.remove_prefix(kNamedByPath.size());
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out.push_back(name[i]);
            continue;
        }
        const std::string_view code = name.substr(i + 1, 2);
        if (code == "25") {
            out.push_back('%');
        } else if (code == "2F") {
            out.push_back('/');
        } else {
            return std::nullopt;
        }
        i += 2;
    }
    return out;
}

}  // namespace

std::string StorageService::unlisted_snapshots_folder() const {
    return (deps_.folders.application_support / "unlisted-snapshots").string();
}

std::optional<std::string> StorageService::note_unlisted_snapshot(const MediaItem& item) const {
    const std::string folder = unlisted_snapshots_folder();
    std::string name = name_of_path(item.path);
    const bool named_by_path = name.size() <= kLongestNoteName;
    if (!named_by_path) name = fmt::format("snapshot-{}-{}", item.created_at, ::getpid());
    std::string note = fs::join(folder, name);
    int err = fs::create_directories(folder);
    const int fd = err == 0 ? ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    if (err == 0 && fd < 0) err = errno;
    if (fd >= 0) {
        // The rest of the item (its camera, size and time) where there is room for it.
        const std::string text = json::to_compact(item);
        const int written =
            fs::write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ::close(fd);
        if (written != 0 && !named_by_path) {
            ::unlink(note.c_str());
            err = written;
        }
    }
    if (err != 0) {
        log::write(fmt::format("[storage] unable to note an unlisted snapshot {} {}",
                               log::kv("path", text::lossy_utf8(item.path)),
                               log::kv("error", fs::os_error_text(err))));
        return std::nullopt;
    }
    return note;
}

void StorageService::drop_unlisted_snapshot_note(const std::optional<std::string>& note) {
    if (note) ::unlink(note->c_str());
}

std::vector<std::string> StorageService::list_noted_snapshots() {
    std::vector<std::string> settled;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(unlisted_snapshots_folder(), ec)) {
        const std::string note = entry.path().string();
        const std::string name = entry.path().filename().string();
        std::string content;
        std::optional<MediaItem> item;
        if (fs::read_file(note, content) == 0 && !content.empty()) {
            if (auto read = json::from_text<MediaItem>(content)) item = std::move(*read);
        }
        const auto named = path_of_name(name);
        if (named && (!item || item->path != *named)) {
            // Only the name could be written (a full disk): the item is made from the file.
            item = MediaItem{*named, "image", "", fs::file_name_of(fs::parent_of(*named)), {}, {}, {}, {}};
        }
        if (!item) {
            log::write(fmt::format("[storage] unreadable note of an unlisted snapshot kept {}",
                                   log::kv("path", text::lossy_utf8(note))));
            continue;
        }
        const auto facts = fs::file_facts(item->path);
        // A folder that is not there now (a disk not mounted yet) may come back with it.
        if (!facts && !fs::metadata_readable(fs::parent_of(item->path))) continue;
        if (facts && facts->kind == fs::FileKind::regular && !lists_media(item->path)) {
            if (item->created_at.empty()) {
                item->created_at = millis_text(facts->created_at.value_or(facts->modified_at));
            }
            log::write(fmt::format("[storage] snapshot of an earlier run listed {}",
                                   log::kv("path", text::lossy_utf8(item->path))));
            auto& list = state_.recent_media;
            list.insert(list.begin(), std::move(*item));
            if (list.size() > 10) list.resize(10);
        }
        settled.push_back(note);
    }
    return settled;
}

}  // namespace tarnivell::storage
