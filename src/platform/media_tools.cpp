/*
 * Describes media files and makes thumbnails by running ffprobe and ffmpeg, and names file types
 * through GIO. The methods that run a tool try their candidate programs in order: one that cannot
 * be started passes the turn to the next, while the first that does start settles the answer, even
 * when it fails. ffprobe's JSON report goes through metadata_from_ffprobe_json(), which turns it
 * into named attributes and leaves out what the report lacks. The candidate lists are the only
 * state these methods use.
 */
#include "platform/media_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"

namespace tarnivell::platform {

// The order matters: fixed places come first and the bare name last, and the first program that
// starts is used.
std::vector<std::string> default_ffmpeg_candidates() {
    return {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "ffmpeg"};
}
std::vector<std::string> default_ffprobe_candidates() {
    return {"/usr/local/bin/ffprobe", "/usr/bin/ffprobe", "ffprobe"};
}

// The shared options come first, right after the program, and the caller's arguments follow
// unchanged. -nostdin keeps ffmpeg from reading the terminal or waiting for an answer there.
std::vector<std::string> ffmpeg_command(const std::string& program, std::initializer_list<std::string_view> args,
                                        std::string_view loglevel) {
    std::vector<std::string> command{program, "-nostdin", "-hide_banner", "-loglevel", std::string(loglevel)};
    command.reserve(command.size() + args.size());
    for (const std::string_view arg : args) command.emplace_back(arg);
    return command;
}

// The prefix names the protocol outright, so "-a.mp4" becomes "file:-a.mp4" and cannot pass for an
// option, nor can a name with a colon pass for another protocol. It serves outputs as well.
std::string ffmpeg_file_input(const std::string& path) {
    return "file:" + path;
}

LinuxMediaTools::LinuxMediaTools(std::vector<std::string> ffprobe_candidates,
                                 std::vector<std::string> ffmpeg_candidates)
    : ffprobe_(std::move(ffprobe_candidates)), ffmpeg_(std::move(ffmpeg_candidates)) {}

namespace {
// A text member; anything else (a number, null, an object) counts as missing.
std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::map<std::string, std::string> metadata_from_ffprobe_json(const std::string& json_text) {
    std::map<std::string, std::string> out;
    // Parses without exceptions: malformed text gives a discarded value, which is no object, so
    // the result is an empty map.
    const auto report = nlohmann::json::parse(json_text, nullptr, false);
    if (!report.is_object()) return out;
    std::vector<std::string> codecs;
    const nlohmann::json* video = nullptr;
    if (auto streams = report.find("streams"); streams != report.end() && streams->is_array()) {
        for (const auto& stream : *streams) {
            if (!stream.is_object()) continue;
            if (auto name = stream.find("codec_name"); name != stream.end() && name->is_string()) {
                // Codecs of all streams are collected in report order, duplicates included.
                codecs.push_back(name->get<std::string>());
            }
            // The first video stream supplies size and colour. The pointer leads into `report`,
            // which lives until the function returns.
            if (video == nullptr && text_member(stream, "codec_type") == "video") video = &stream;
        }
    }
    if (video != nullptr) {
        for (const auto& [key, attribute] :
             {std::pair{"width", "kMDItemPixelWidth"}, {"height", "kMDItemPixelHeight"}}) {
            // A negative number or a size written as text is left out rather than converted.
            if (auto v = video->find(key); v != video->end() && v->is_number_unsigned()) {
                out[attribute] = std::to_string(v->get<std::uint64_t>());
            }
        }
        std::string space = text_member(*video, "color_space");
        const std::string pix = text_member(*video, "pix_fmt");
        // Without a usable colour space the pixel format decides: "gray10le" gives Gray, "bgr24"
        // and "gbrp" give RGB. For "yuv420p" the text is cleared, so that "unknown" is not
        // reported and the attribute is left out.
        if (space.empty() || space == "unknown") {
            if (pix.rfind("gray", 0) == 0)
                space = "Gray";
            else if (pix.find("rgb") != std::string::npos || pix.find("bgr") != std::string::npos ||
                     pix.rfind("gbr", 0) == 0 || pix == "pal8")
                space = "RGB";
            else
                space.clear();
        }
        if (!space.empty()) out["kMDItemColorSpace"] = space;
    }
    if (auto format = report.find("format"); format != report.end() && format->is_object()) {
        // ffprobe writes the duration as a string such as "12.480000"; it is passed on unchanged,
        // in seconds.
        if (auto d = format->find("duration"); d != format->end() && d->is_string()) {
            out["kMDItemDurationSeconds"] = d->get<std::string>();
        }
    }
    if (!codecs.empty()) {
        // Builds a parenthesised list with one quoted name per line, indented by four spaces. For
        // h264 and aac, the first line ends in a comma and the last does not.
        std::string list = "(\n";
        for (std::size_t i = 0; i < codecs.size(); ++i) {
            list += fmt::format("    \"{}\"{}\n", codecs[i], i + 1 < codecs.size() ? "," : "");
        }
        out["kMDItemCodecs"] = list + ")";
    }
    return out;
}

std::map<std::string, std::string> LinuxMediaTools::metadata(const std::string& path) {
    // Program arguments end at the first zero byte, so such a path would be cut short and name a
    // different file.
    if (path.find('\0') != std::string::npos) return {};
    for (const auto& program : ffprobe_) {
        auto result = run(
            {program, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", ffmpeg_file_input(path)},
            RunOptions{std::nullopt, std::chrono::seconds(30), {}});
        if (!result) continue;  // not installed there: try the next place
        // ffprobe ran and rejected the file, so another copy of it is not asked.
        if (!result->success()) return {};
        return metadata_from_ffprobe_json(result->stdout_bytes);
    }
    return {};
}

// Keeps the probe's three answers: true, false, or no value when nothing could be learned. It
// costs a full probe, so a caller that also needs the sizes should call probe_recording() once.
std::optional<bool> LinuxMediaTools::holds_video(const std::string& path) {
    return probe_recording(path).holds_video;
}

MediaTools::RecordingProbe LinuxMediaTools::probe_recording(const std::string& path) {
    if (path.find('\0') != std::string::npos) return {false, {}};
    for (const auto& program : ffprobe_) {
        // Only the first packet of the first video stream is read, however long the
        // file; the sizes and the length come from the headers.
        auto result = run({program,
                           "-v",
                           "error",
                           "-select_streams",
                           "v:0",
                           "-read_intervals",
                           "%+#1",
                           "-count_packets",
                           "-print_format",
                           "json",
                           "-show_format",
                           "-show_streams",
                           ffmpeg_file_input(path)},
                          RunOptions{std::nullopt, std::chrono::seconds(30), {}});
        if (!result) continue;  // not installed there: try the next place
        // Cut short (a time-out, a signal): nothing is known of the file.
        if (result->timed_out || !result->status.code) return {std::nullopt, {}};
        // An ordinary exit with an error counts as a definite no, unlike the interrupted run
        // above.
        if (!result->success()) return {false, {}};
        const auto report = nlohmann::json::parse(result->stdout_bytes, nullptr, false);
        std::optional<std::uint32_t> packets;
        if (report.is_object()) {
            if (auto streams = report.find("streams"); streams != report.end() && streams->is_array()) {
                for (const auto& stream : *streams) {
                    if (!stream.is_object()) continue;
                    // ffprobe writes this count as a string. The first stream that has it is used,
                    // and only one video stream was selected.
                    if (auto n = stream.find("nb_read_packets"); n != stream.end() && n->is_string()) {
                        packets = util::parse_u32(n->get<std::string>());
                        break;
                    }
                }
            }
        }
        // Headers can announce a video stream that has no data, so a packet must really have been
        // read: "1" gives true, while "0" or no count gives false.
        if (!packets || *packets == 0) return {false, {}};
        auto metadata = metadata_from_ffprobe_json(result->stdout_bytes);
        std::map<std::string, std::string> facts;
        // Only size and length are passed on; codecs and colour space are dropped, and a missing
        // value stays missing.
        for (const char* key : {"kMDItemPixelWidth", "kMDItemPixelHeight", "kMDItemDurationSeconds"}) {
            if (auto it = metadata.find(key); it != metadata.end()) facts.emplace(key, it->second);
        }
        return {true, std::move(facts)};
    }
    // No candidate could be started, so the answer is unknown rather than false.
    return {std::nullopt, {}};
}

std::optional<std::string> LinuxMediaTools::kind_description(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    unsigned char head[4096];
    ssize_t n = 0;
    // A file that cannot be opened is no failure: n stays 0 and the type is guessed from the name
    // alone. O_CLOEXEC keeps the descriptor out of tools started meanwhile by other threads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = ::read(fd, head, sizeof head);
        ::close(fd);
    }
    gboolean uncertain = FALSE;
    // A failed read leaves n at -1, which is treated like an empty file; otherwise up to 4096
    // leading bytes help the guess.
    gchar* type =
        g_content_type_guess(path.c_str(), n > 0 ? head : nullptr, n > 0 ? static_cast<gsize>(n) : 0, &uncertain);
    if (type == nullptr) return std::nullopt;
    // Both strings are allocated by GLib and owned here. The type can be freed once the
    // description is made, and the description once it is copied.
    gchar* description = g_content_type_get_description(type);
    g_free(type);
    if (description == nullptr) return std::nullopt;
    std::string out(description);
    g_free(description);
    if (out.empty()) return std::nullopt;
    return out;
}

// Writes a PNG of the first frame into `workspace`, which must already exist. The path is not
// returned; it follows from the file's name: "/a/b.mp4" gives "b.mp4.png", and a path ending in a
// slash gives "thumbnail.png".
ToolOutcome LinuxMediaTools::make_thumbnail(const std::string& path, std::uint32_t size, const std::string& workspace) {
    const std::string name = [&] {
        const auto slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }();
    const std::string output = workspace + "/" + (name.empty() ? "thumbnail" : name) + ".png";
    // Fits the picture into a square while keeping its shape: with size 256, a 1920 by 1080 frame
    // becomes 256 by 144. A size of 0 is raised to 1, because the scale filter reads 0 as the
    // input's own size.
    const std::string scale = fmt::format("scale={0}:{0}:force_original_aspect_ratio=decrease", size == 0 ? 1 : size);
    std::optional<std::string> last_error;
    for (const auto& program : ffmpeg_) {
        // -y overwrites a thumbnail left from an earlier run; since -nostdin rules out asking,
        // ffmpeg would otherwise stop with an error.
        auto result = run(ffmpeg_command(program,
                                         {"-y",
                                          "-i",
                                          ffmpeg_file_input(path),
                                          "-frames:v",
                                          "1",
                                          "-vf",
                                          scale,
                                          "-f",
                                          "image2",
                                          "-c:v",
                                          "png",
                                          ffmpeg_file_input(output)}),
                          RunOptions{std::nullopt, std::chrono::seconds(60), {}});
        if (!result) {
            last_error = result.error().message;
            continue;
        }
        return ToolOutcome::finished(result->success());
    }
    // Reached only if no candidate started. The last one's error is reported, and the fixed text
    // serves just for an empty candidate list.
    return ToolOutcome::not_started(last_error.value_or("No such file or directory (os error 2)"));
}

}  // namespace tarnivell::platform
