// File details and thumbnails end to end, with the real ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "ipc.hpp"
#include "platform/media_tools.hpp"
#include "util/base64.hpp"

using tarnivell::test::error_message;
using tarnivell::test::file_text;
using tarnivell::test::IpcHome;
using tarnivell::test::json_text;
using tarnivell::test::put_file;
namespace fs = std::filesystem;

namespace {

std::string path_arg(const std::string& path) {
    return "{\"path\":" + json_text(path) + "}";
}

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto made = tarnivell::platform::run(argv);
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_bytes : made.error().message);
}

class MediaInfo : public ::testing::Test {
protected:
    IpcHome h;
    std::string folder = h.media() + "/cam";
    void SetUp() override { fs::create_directories(folder); }
};

TEST_F(MediaInfo, ImageDetailsComeFromTheFileAndFfprobe) {
    const std::string png = folder + "/260314101530.PNG";
    ffmpeg({"testsrc=size=64x48:rate=1", "-frames:v", "1", png});
    auto info = h.call("get_media_file_info", path_arg(png));
    ASSERT_TRUE(info.ok) << info.text;
    const auto& v = info.value;
    EXPECT_EQ(v["path"], png);
    EXPECT_EQ(v["fileName"], "260314101530.PNG");
    EXPECT_EQ(v["directoryPath"], folder);
    EXPECT_EQ(v["extension"], "png");
    EXPECT_EQ(v["fileSizeBytes"], fs::file_size(png));
    EXPECT_EQ(v["kind"], "PNG image");
    EXPECT_TRUE(std::regex_match(v["modifiedAt"].get<std::string>(), std::regex("[1-9][0-9]{12}")));
    EXPECT_TRUE(v["createdAt"].is_null() || std::regex_match(v["createdAt"].get<std::string>(), std::regex("[0-9]+")));
    EXPECT_EQ(v["width"], 64);
    EXPECT_EQ(v["height"], 48);
    EXPECT_TRUE(v["durationSec"].is_null());
    EXPECT_EQ(v["codecs"], nlohmann::json::array({"png"}));
    EXPECT_EQ(v["colorProfile"], "RGB");
    // Keys in the record's order.
    EXPECT_EQ(info.text.rfind("{\"path\":", 0), 0u);
    EXPECT_NE(info.text.find("\"codecs\":[\"png\"],\"colorProfile\":\"RGB\"}"), std::string::npos) << info.text;
}

TEST_F(MediaInfo, VideosUseTheirRecentMediaEntryAndNoTool) {
    const std::string mp4 = folder + "/260314101530.mp4";
    const std::string other = folder + "/260314101531.webm";
    put_file(mp4, "not even a video");
    put_file(other, "x");
    put_file(h.state_file(),
             R"({"recentMedia":[{"path":)" + json_text(mp4) +
                 R"(,"mediaType":"video","createdAt":"1","width":1280,"height":720,"durationSec":12.0}]})");
    auto answers = h.run({{"get_media_file_info", path_arg(mp4)}, {"get_media_file_info", path_arg(other)}});
    ASSERT_TRUE(answers[0].ok) << answers[0].text;
    EXPECT_NE(answers[0].text.find(R"("kind":"MPEG-4 movie")"), std::string::npos);
    EXPECT_NE(
        answers[0].text.find(R"("width":1280,"height":720,"durationSec":12.0,"codecs":null,"colorProfile":null})"),
        std::string::npos)
        << answers[0].text;
    EXPECT_NE(answers[1].text.find(R"("kind":"WebM movie")"), std::string::npos);
    EXPECT_NE(answers[1].text.find(R"("width":null,"height":null,"durationSec":null,"codecs":null)"),
              std::string::npos);
}

TEST_F(MediaInfo, OtherFilesAndFailures) {
    const std::string notes = folder + "/notes";
    put_file(notes, "plain words\n");
    fs::create_directories(folder + "/.png");
    fs::create_directories(folder + "/sub");
    auto answers = h.run({
        {"get_media_file_info", path_arg(notes)},
        {"get_media_file_info", path_arg(folder + "/.png")},
        {"get_media_file_info", R"({"path":" \t"})"},
        {"get_media_file_info", path_arg(folder + "/missing.jpg")},
        {"get_media_file_info", "{}"},
        {"get_media_file_info", path_arg(folder + "/sub/.")},
    });
    ASSERT_TRUE(answers[0].ok) << answers[0].text;
    EXPECT_TRUE(answers[0].value["extension"].is_null());
    EXPECT_EQ(answers[0].value["kind"], "plain text document");
    EXPECT_TRUE(answers[0].value["width"].is_null());
    // A folder gets its own details; a name that is a dot and png has no extension.
    ASSERT_TRUE(answers[1].ok) << answers[1].text;
    EXPECT_TRUE(answers[1].value["extension"].is_null());
    EXPECT_EQ(answers[1].value["fileName"], ".png");
    EXPECT_EQ(error_message(answers[2]), "A path is required before Tarnivell can read media file details.");
    EXPECT_EQ(error_message(answers[3]),
              "Unable to read media file details for the selected item. No such file or directory (os error 2)");
    EXPECT_FALSE(answers[4].ok);  // the bridge rejects a missing path
    // Name and folder come from the same normalised path.
    ASSERT_TRUE(answers[5].ok) << answers[5].text;
    EXPECT_EQ(answers[5].value["fileName"], "sub");
    EXPECT_EQ(answers[5].value["directoryPath"], folder);
}

TEST_F(MediaInfo, ThumbnailsOfImagesPostersAndOtherFiles) {
    const std::string png = folder + "/PHOTO.PNG";
    const std::string jpeg = folder + "/a.jpeg";
    const std::string mp4 = folder + "/rec.mp4";
    const std::string poster = folder + "/rec.poster.jpg";
    const std::string bare_mp4 = folder + "/bare.mov";
    const std::string gif = folder + "/anim.gif";
    const std::string text = folder + "/notes.txt";
    put_file(png, "png bytes");
    put_file(jpeg, "jpeg bytes");
    put_file(mp4, "video");
    put_file(poster, "poster bytes");
    put_file(bare_mp4, "video");
    put_file(text, "words");
    ffmpeg({"testsrc=size=320x240:rate=5", "-frames:v", "2", gif});
    put_file(h.state_file(),
             R"({"recentMedia":[{"path":)" + json_text(mp4) +
                 R"(,"mediaType":"video","createdAt":"1","thumbnailPath":)" + json_text(poster) + "}]}");
    auto answers = h.run({
        {"get_media_thumbnail", path_arg(png)},
        {"get_media_thumbnail", "{\"path\":" + json_text(jpeg) + ",\"size\":8}"},
        {"get_media_thumbnail", path_arg(mp4)},
        {"get_media_thumbnail", path_arg(bare_mp4)},
        {"get_media_thumbnail", "{\"path\":" + json_text(gif) + ",\"size\":64}"},
        {"get_media_thumbnail", path_arg(text)},
        {"get_media_thumbnail", R"({"path":""})"},
    });
    EXPECT_EQ(answers[0].text,
              R"({"dataUrl":"data:image/png;base64,)" + tarnivell::util::base64_encode("png bytes") + "\"}");
    EXPECT_EQ(answers[1].text,
              R"({"dataUrl":"data:image/jpeg;base64,)" + tarnivell::util::base64_encode("jpeg bytes") + "\"}");
    EXPECT_EQ(answers[2].text,
              R"({"dataUrl":"data:image/jpeg;base64,)" + tarnivell::util::base64_encode("poster bytes") + "\"}");
    EXPECT_EQ(error_message(answers[3]), "A Tarnivell-generated thumbnail is not available for this video file.");

    ASSERT_TRUE(answers[4].ok) << answers[4].text;
    const std::string url = answers[4].value["dataUrl"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    auto picture = tarnivell::util::base64_decode_strict(url.substr(prefix.size()));
    ASSERT_TRUE(picture);
    ASSERT_GT(picture->size(), 24u);
    EXPECT_EQ(std::string(picture->begin() + 1, picture->begin() + 4), "PNG");
    const unsigned width = ((*picture)[16] << 24) | ((*picture)[17] << 16) | ((*picture)[18] << 8) | (*picture)[19];
    EXPECT_EQ(width, 64u);

    EXPECT_EQ(error_message(answers[5]),
              "The thumbnail generator could not generate a thumbnail for the selected media file.");
    EXPECT_EQ(error_message(answers[6]), "Unable to generate a thumbnail for a media file that does not exist.");
    // Every workspace is gone again.
    EXPECT_TRUE(fs::is_empty(h.tmp.path()));

    // The poster gone: its read error, no further fallback.
    fs::remove(poster);
    EXPECT_EQ(error_message(h.call("get_media_thumbnail", path_arg(mp4))),
              "Unable to read the selected image file for thumbnail display. No such file or directory (os error 2)");
}

TEST_F(MediaInfo, AThumbnailWorkspaceThatCannotBeMadeIsAnError) {
    const std::string clip = folder + "/clip.gif";
    put_file(clip, "GIF89a");
    fs::remove_all(h.tmp.path());  // the runner's TMPDIR is gone
    EXPECT_EQ(error_message(h.call("get_media_thumbnail", path_arg(clip))),
              "Unable to prepare the thumbnail workspace. No such file or directory (os error 2)");
}

// ffprobe's report read field by field: a value of another type is missing,
// never an exception.
TEST(FfprobeReport, FieldsOfAnotherTypeCountAsMissing) {
    using tarnivell::platform::metadata_from_ffprobe_json;
    const auto odd = metadata_from_ffprobe_json(
        R"({"streams":[{"codec_type":7,"codec_name":"h264"},{"codec_type":"video","codec_name":3,"width":"64",)"
        R"("height":48,"color_space":[1],"pix_fmt":{"a":1}}],"format":{"duration":12.5}})");
    EXPECT_EQ(
        odd,
        (std::map<std::string, std::string>{{"kMDItemPixelHeight", "48"}, {"kMDItemCodecs", "(\n    \"h264\"\n)"}}));
    EXPECT_TRUE(metadata_from_ffprobe_json(R"({"streams":{"codec_type":"video"},"format":[]})").empty());
    EXPECT_TRUE(metadata_from_ffprobe_json("not json").empty());
}

}  // namespace
