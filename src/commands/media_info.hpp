#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/media.hpp"
#include "platform/media_tools.hpp"

namespace tarnivell::commands {

struct AppState;

[[nodiscard]] Result<contracts::MediaFileInfo> get_media_file_info(const std::string& path, AppState& state);
[[nodiscard]] Result<contracts::MediaThumbnail> get_media_thumbnail(const std::string& path,
                                                                    std::optional<std::uint32_t> size, AppState& state);

// The indexer's answers for one file, asked for once and read attribute by
// attribute. An attribute that is absent or empty is none.
class MediaMetadataQuery {
public:
    MediaMetadataQuery(std::shared_ptr<platform::MediaTools> tools, std::string path)
        : tools_(std::move(tools)), path_(std::move(path)) {}
    std::optional<std::string> raw(const std::string& attribute);
    std::optional<std::uint32_t> u32(const std::string& attribute);

private:
    std::shared_ptr<platform::MediaTools> tools_;
    std::string path_;
    std::optional<std::map<std::string, std::string>> attributes_;
};

// The standard decimal float syntax, the whole text, after one optional "+".
std::optional<double> parse_f64_text(const std::string& text);
// The indexer's codec list: "(\n \"a\",\n b\n)" -> {"a", "b"}; none when empty.
std::optional<std::vector<std::string>> parse_codecs(const std::string& text);

// A data URL of a JPEG or PNG file of the media folders by its extension,
// read through the descriptor the media folder walk opened; none for other files.
std::optional<Result<std::string>> build_image_thumbnail_data_url(const std::string& path, AppState& state);

}  // namespace tarnivell::commands
