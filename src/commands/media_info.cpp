/*
 * Gathers the details of a media file and finds a picture to show for it. Both jobs open the path
 * through the storage service and look the sent path up in the recent media list, whose stored
 * values come before those of the media tools. A picture is taken from the file itself, then from
 * the entry's poster, and last from a PNG generated in a temporary workspace. The storage lock is
 * released before files are read and tools run.
 */
#include "commands/media_info.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "commands/app_state.hpp"
#include "commands/library.hpp"
#include "platform/temp_dir.hpp"
#include "storage/fs_ops.hpp"
#include "storage/text.hpp"
#include "util/base64.hpp"
#include "util/parse.hpp"
#include "util/time.hpp"

namespace tarnivell::commands {

namespace text = storage::text;
namespace sfs = storage::fs;

namespace {

bool is_video_extension(const std::string& lowered) {
    return lowered == "webm" || lowered == "mp4" || lowered == "mov" || lowered == "m4v";
}

std::optional<std::string> kind_for_extension(const std::string& lowered) {
    if (lowered == "jpg" || lowered == "jpeg") return "JPEG image";
    if (lowered == "png") return "PNG image";
    if (lowered == "mp4" || lowered == "m4v") return "MPEG-4 movie";
    if (lowered == "mov") return "QuickTime movie";
    if (lowered == "webm") return "WebM movie";
    return std::nullopt;
}

// The lower-cased extension when it is valid UTF-8.
std::optional<std::string> lowered_extension(const std::string& path) {
    auto ext = path_extension(path);
    if (!ext || !text::valid_utf8(*ext)) return std::nullopt;
    return text::lower(*ext);
}

std::optional<contracts::MediaItem> recent_entry(const std::string& path, AppState& state) {
    auto storage = state.storage.lock();
    // Looks no further than the 100 items asked for, and compares the text as sent: "/m//a.mp4"
    // does not find an entry stored as "/m/a.mp4". The item is copied out, so the caller uses it
    // without the lock.
    for (auto& item : storage->list_recent_media(100)) {
        if (item.path == path) return item;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> parse_f64_text(const std::string& s) {
    // The "+" may stand only before a number without a sign of its own.
    if (s.starts_with("+-")) return std::nullopt;
    return util::parse_double(s, util::LeadingPlus::allowed);
}

// Quotes are dropped and line breaks become commas, so one split handles both separators. For "(\n
// \"H.264\",\n AAC\n)" the cleaned text is ", H.264,, AAC,"; its five pieces are trimmed, the
// three empty ones are skipped, and {"H.264", "AAC"} remains.
std::optional<std::vector<std::string>> parse_codecs(const std::string& raw) {
    std::string s = text::trim(raw);
    while (!s.empty() && s.front() == '(') s.erase(s.begin());
    while (!s.empty() && s.back() == ')') s.pop_back();
    std::string cleaned;
    for (char c : s) {
        if (c == '"') continue;
        cleaned.push_back(c == '\n' ? ',' : c);
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the end so that a last piece with no comma after it is cut as well.
    for (std::size_t i = 0; i <= cleaned.size(); ++i) {
        if (i == cleaned.size() || cleaned[i] == ',') {
            std::string piece = text::trim(std::string_view(cleaned).substr(start, i - start));
            if (!piece.empty() && piece != "(null)") out.push_back(std::move(piece));
            start = i + 1;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> MediaMetadataQuery::raw(const std::string& attribute) {
    // The tools are asked on the first read and the map is kept, even when it is empty. Without
    // tools an empty map stands in, so an attribute reads as none.
    if (!attributes_) attributes_ = tools_ ? tools_->metadata(path_) : std::map<std::string, std::string>{};
    auto it = attributes_->find(attribute);
    if (it == attributes_->end()) return std::nullopt;
    std::string value = text::trim(text::lossy_utf8(it->second));
    if (value.empty() || value == "(null)") return std::nullopt;
    return value;
}

std::optional<std::uint32_t> MediaMetadataQuery::u32(const std::string& attribute) {
    auto value = raw(attribute);
    if (!value) return std::nullopt;
    return util::parse_u32(*value, util::LeadingPlus::allowed);
}

Result<contracts::MediaFileInfo> get_media_file_info(const std::string& path, AppState& state) {
    if (text::is_blank(path)) {
        return fail(codes::CAMERA_OPEN_FAILED, "A path is required before Tarnivell can read media file details.");
    }
    // The facts come from the file opened below the media folder; the tools
    // get its path as re-derived from the descriptor.
    auto opened = state.storage.lock()->open_media_path(path, storage::StorageService::PathUse::target);
    // Both failures are error numbers, so a path that could not be opened and a file that could
    // not be examined share the message below. `opened` keeps the descriptor until the function
    // ends.
    const std::expected<sfs::FileFacts, int> facts =
        opened ? sfs::file_facts(opened->target.get()) : std::unexpected(opened.error());
    if (!facts) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to read media file details for the selected item. " + sfs::os_error_text(facts.error()));
    }

    contracts::MediaFileInfo info;
    info.path = path;
    auto name = path_file_name(path);
    // A name that is not valid UTF-8 is left empty, while the folder is still shown with its bad
    // bytes replaced.
    info.file_name = name && text::valid_utf8(*name) ? *name : std::string();
    info.directory_path = text::lossy_utf8(path_parent(path).value_or(""));
    const std::optional<std::string> ext = lowered_extension(path);
    info.extension = ext;
    info.file_size_bytes = facts->size_bytes;
    info.modified_at = system_time_to_millis_string(facts->modified_at);
    if (facts->created_at) info.created_at = system_time_to_millis_string(*facts->created_at);

    const std::optional<contracts::MediaItem> entry = recent_entry(path, state);
    auto tools = state.storage.lock()->media_tools();

    info.kind = ext ? kind_for_extension(*ext) : std::nullopt;
    if (!info.kind && tools) info.kind = tools->kind_description(opened->real_path);

    // For video the recent media entry is the sole source of dimensions and duration; without one
    // these three fields stay unset. Codecs and colour profile stay unset either way.
    if (ext && is_video_extension(*ext)) {
        if (entry) {
            info.width = entry->width;
            info.height = entry->height;
            info.duration_sec = entry->duration_sec;
        }
        return info;
    }
    MediaMetadataQuery query(tools, opened->real_path);
    // Each value is settled on its own: an entry with a width of 1920 but no height keeps the 1920
    // and takes the height from the tools.
    info.width = entry && entry->width ? entry->width : query.u32("kMDItemPixelWidth");
    info.height = entry && entry->height ? entry->height : query.u32("kMDItemPixelHeight");
    if (entry && entry->duration_sec) {
        info.duration_sec = entry->duration_sec;
    } else if (auto d = query.raw("kMDItemDurationSeconds")) {
        info.duration_sec = parse_f64_text(*d);
    }
    if (auto c = query.raw("kMDItemCodecs")) info.codecs = parse_codecs(*c);
    info.color_profile = query.raw("kMDItemColorSpace");
    return info;
}

// Three answers: none for a file that is not a JPEG or PNG by extension, so the caller may try
// another way; an error when such a file cannot be read; else the URL.
std::optional<Result<std::string>> build_image_thumbnail_data_url(const std::string& path, AppState& state) {
    const auto ext = lowered_extension(path);
    if (!ext || (*ext != "jpg" && *ext != "jpeg" && *ext != "png")) return std::nullopt;
    std::string bytes;
    auto opened = state.storage.lock()->open_media_path(path, storage::StorageService::PathUse::target);
    if (const int err = opened ? sfs::read_file(opened->target.get(), bytes) : opened.error(); err != 0) {
        return Result<std::string>(std::unexpected(AppError::make(
            codes::CAMERA_OPEN_FAILED,
            "Unable to read the selected image file for thumbnail display. " + sfs::os_error_text(err))));
    }
    const char* prefix = *ext == "png" ? "data:image/png;base64," : "data:image/jpeg;base64,";
    // The whole file goes into the text unscaled, and base64 makes 4 characters of 3 bytes: a 6 MB
    // picture becomes about 8 MB.
    return Result<std::string>(prefix + util::base64_encode(std::string_view(bytes)));
}

namespace {

// Under the temporary folder; one that cannot be used is an answer, never an
// exception.
[[nodiscard]] Result<platform::PrivateTempDir> make_thumbnail_workspace() {
    const std::string failed = "Unable to prepare the thumbnail workspace. ";
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(codes::CAMERA_OPEN_FAILED, failed + sfs::os_error_text(ec.value()));
    auto made = platform::PrivateTempDir::create(root, "tarnivell-thumb-");
    if (!made) return fail(codes::CAMERA_OPEN_FAILED, failed + made.error().message);
    return made;
}

// The thumbnail stand-in for file types the core does not read itself: one
// ffmpeg picture in a private workspace, removed after.
[[nodiscard]] Result<contracts::MediaThumbnail> generated_thumbnail(const std::shared_ptr<platform::MediaTools>& tools,
                                                                    const std::string& path, std::uint32_t size) {
    // `made` owns the folder and has to outlive both the tool run and the read of its output
    // below.
    const auto made = make_thumbnail_workspace();
    if (!made) return std::unexpected(made.error());
    const std::string workspace = made->path().string();

    const platform::ToolOutcome outcome =
        tools ? tools->make_thumbnail(path, size, workspace) : platform::ToolOutcome::not_started("not available");
    if (outcome.start_error) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to start the thumbnail generator. " + *outcome.start_error);
    }
    if (!outcome.succeeded) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "The thumbnail generator could not generate a thumbnail for the selected media file.");
    }
    // Two layers: the outer one fails when the folder cannot be searched, the inner one is empty
    // when the search found no PNG.
    const auto picture = sfs::find_file_with_extension(workspace, "png");
    if (!picture) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to read generated thumbnail output. " + sfs::os_error_text(picture.error()));
    }
    if (!*picture) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "The thumbnail generator did not return a thumbnail image for the selected media file.");
    }
    std::string bytes;
    if (const int err = sfs::read_file(**picture, bytes); err != 0) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "Unable to read the generated thumbnail image. " + sfs::os_error_text(err));
    }
    return contracts::MediaThumbnail{"data:image/png;base64," + util::base64_encode(std::string_view(bytes))};
}

}  // namespace

Result<contracts::MediaThumbnail> get_media_thumbnail(const std::string& path, std::optional<std::uint32_t> size,
                                                      AppState& state) {
    auto opened = state.storage.lock()->open_media_path(path, storage::StorageService::PathUse::target);
    // Refused access is answered as a failed generation; the other errors are answered further
    // down as a missing file.
    if (!opened && opened.error() == EACCES) {
        return fail(codes::CAMERA_OPEN_FAILED,
                    "The thumbnail generator could not generate a thumbnail for the selected media file.");
    }
    const std::optional<contracts::MediaItem> entry = recent_entry(path, state);
    const std::optional<std::string> poster = entry ? entry->thumbnail_path : std::nullopt;
    if (!opened) {
        return fail(codes::CAMERA_OPEN_FAILED, "Unable to generate a thumbnail for a media file that does not exist.");
    }
    if (auto image = build_image_thumbnail_data_url(path, state)) {
        if (!*image) return std::unexpected(image->error());
        return contracts::MediaThumbnail{std::move(**image)};
    }
    if (poster) {
        // The poster goes through the same media folder check as the file. One that is no JPEG or
        // PNG by its extension is passed over, while one that cannot be read ends the request.
        if (auto image = build_image_thumbnail_data_url(*poster, state)) {
            if (!*image) return std::unexpected(image->error());
            return contracts::MediaThumbnail{std::move(**image)};
        }
    }
    // Reached by a video without a usable poster. The refusal comes before the tools are fetched,
    // so the generator is not run for these types.
    if (auto ext = lowered_extension(path); ext && is_video_extension(*ext)) {
        return fail(codes::CAMERA_OPEN_FAILED, "A Tarnivell-generated thumbnail is not available for this video file.");
    }
    // What remains is a file of another type or without an extension; a missing size asks for 512.
    auto tools = state.storage.lock()->media_tools();
    return generated_thumbnail(tools, opened->real_path, size.value_or(512));
}

}  // namespace tarnivell::commands
