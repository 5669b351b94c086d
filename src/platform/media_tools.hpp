#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"

namespace tarnivell::platform {

// Where ffmpeg and ffprobe are looked for: /usr/local/bin, /usr/bin, then the
// search path.
std::vector<std::string> default_ffmpeg_candidates();
std::vector<std::string> default_ffprobe_candidates();

// What the desktop knows about a media file: the metadata a file indexer
// would report, its kind, and a thumbnail.
class MediaTools {
public:
    virtual ~MediaTools() = default;
    // Metadata attributes by their indexer names (kMDItemPixelWidth,
    // kMDItemPixelHeight, kMDItemDurationSeconds, kMDItemCodecs,
    // kMDItemColorSpace), each as the text the indexer prints (codecs as a
    // parenthesised list of quoted names, one per line). Attributes that are
    // unknown are absent; an empty map when the file cannot be probed.
    virtual std::map<std::string, std::string> metadata(const std::string& path) = 0;
    // A description of the file's content type ("PNG image").
    virtual std::optional<std::string> kind_description(const std::string& path) = 0;
    // Writes one PNG picture of the file, at most `size` pixels on its longer
    // side, into the workspace folder.
    virtual ToolOutcome make_thumbnail(const std::string& path, std::uint32_t size, const std::string& workspace) = 0;
    // Whether the file holds at least one picture of a video stream (a file
    // the tool cannot read holds none); none when no tool could be run or its
    // run was cut short.
    virtual std::optional<bool> holds_video(const std::string& path) = 0;
    // holds_video and, when it holds one, its video's kMDItemPixelWidth,
    // kMDItemPixelHeight and the file's kMDItemDurationSeconds: a recording's
    // stop asks for both, and each run of the tool costs a child's start.
    struct RecordingProbe {
        std::optional<bool> holds_video;
        std::map<std::string, std::string> metadata;
    };
    virtual RecordingProbe probe_recording(const std::string& path) {
        RecordingProbe probe{holds_video(path), {}};
        if (probe.holds_video == true) probe.metadata = metadata(path);
        return probe;
    }
};

// ffprobe for metadata, GIO content types for the kind, one ffmpeg frame for
// thumbnails.
class LinuxMediaTools final : public MediaTools {
public:
    LinuxMediaTools(std::vector<std::string> ffprobe_candidates = default_ffprobe_candidates(),
                    std::vector<std::string> ffmpeg_candidates = {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"});
    std::map<std::string, std::string> metadata(const std::string& path) override;
    std::optional<std::string> kind_description(const std::string& path) override;
    ToolOutcome make_thumbnail(const std::string& path, std::uint32_t size, const std::string& workspace) override;
    std::optional<bool> holds_video(const std::string& path) override;
    // One ffprobe run for both answers.
    RecordingProbe probe_recording(const std::string& path) override;

private:
    std::vector<std::string> ffprobe_;
    std::vector<std::string> ffmpeg_;
};

// Reads ffprobe's JSON report into indexer attributes (see MediaTools::metadata).
std::map<std::string, std::string> metadata_from_ffprobe_json(const std::string& json_text);

// An ffmpeg command line as every ffmpeg child of ours runs: the program, then no
// reading of standard input, no banner and only errors on standard error (or what
// `loglevel` names), then `args`.
std::vector<std::string> ffmpeg_command(const std::string& program, std::initializer_list<std::string_view> args,
                                        std::string_view loglevel = "error");

// The argument by which ffmpeg and ffprobe read a local file: the file:
// protocol, so no name is taken for an option, a device or a URL.
std::string ffmpeg_file_input(const std::string& path);

}  // namespace tarnivell::platform
