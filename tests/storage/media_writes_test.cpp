// Captured bytes and finished recordings becoming files in the media folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <regex>

#include "../support/file_size_limit.hpp"
#include "fixture.hpp"
#include "platform/process.hpp"
#include "storage/media_files.hpp"
#include "util/log.hpp"

using tarnivell::test::file_text;
using tarnivell::test::put_file;
using tarnivell::test::StorageHome;
using tarnivell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A view without a copy, so the string must outlive the use. A literal passed inside a call works
// because its temporary string lives until that full expression ends.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A missing attribute, an error and a value above 1024 bytes all give an empty string, so an empty
// result means no more than that no tag could be read.
std::string xattr_of(const std::string& path) {
    char value[1024] = {};
    const ssize_t n = ::getxattr(path.c_str(), "user.com.tarnivell.capture-metadata", value, sizeof value);
    return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

// A test clip of `seconds` made by the real ffmpeg, encoded with `encoding`.
bool write_clip(const std::string& path, const char* seconds, const std::vector<std::string>& encoding) {
    // The encoding options go in after the input and before the output path, since ffmpeg applies
    // options to the file that follows them. The input is a generated pattern, 64 by 48 pixels at
    // ten frames a second.
    std::vector<std::string> args{
        "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", seconds};
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), {"-y", path});
    auto made = tarnivell::platform::run(args);
    // True needs both: ffmpeg could be started, and it ended with success.
    return made && made->success();
}

// A one-second MP4 test clip.
std::string make_clip(const std::string& path) {
    // ASSERT macros need a function returning void, so a failed clip is recorded here and the path
    // is returned anyway.
    EXPECT_TRUE(write_clip(path, "1", {"-pix_fmt", "yuv420p"}));
    return path;
}

// Twelve digits, an optional counter and one extension. Matched against the whole file name, it
// rejects posters, whose names have ".poster" between the stamp and the extension.
const std::regex kStamped(R"(\d{12}(-\d+)?\.(jpg|png|mp4|webm|mov))");

TEST(Snapshots, AreNamedTaggedAndNeverOverwrite) {
    StorageHome h;
    auto service = h.start();
    auto first = service->materialize_snapshot_bytes("  Lab:Scope/1 ", "PNG", "1773483330000", bytes("png-bytes"));
    ASSERT_TRUE(first) << first.error().message;
    const fs::path path = first->path;
    // The bucket is trimmed and its ":" and "/" are replaced, so it names a single folder and not
    // a nested path.
    EXPECT_EQ(path.parent_path(), fs::path(h.media()) / "Lab-Scope-1");
    EXPECT_TRUE(std::regex_match(path.filename().string(), kStamped)) << path;
    EXPECT_EQ(path.extension(), ".png");
    // The returned format is the normalised extension, while the tag checked below keeps the
    // bucket and the format exactly as the caller gave them.
    EXPECT_EQ(first->format, "png");
    // The caller's time is passed through unchanged. The file name comes from the clock instead,
    // which is why its digits are matched by pattern only.
    EXPECT_EQ(first->saved_at, "1773483330000");
    EXPECT_FALSE(first->thumbnail_path);
    EXPECT_EQ(file_text(first->path), "png-bytes");
    EXPECT_EQ(
        xattr_of(first->path),
        R"({"software":"Tarnivell )" TARNIVELL_VERSION
        R"(","captureKind":"snapshot","sourceBucket":"  Lab:Scope/1 ","createdAt":"1773483330000","format":"PNG"})");

    // Within one second the names count up; other formats share the stem.
    auto second = service->materialize_snapshot_bytes("  Lab:Scope/1 ", "png", "2", bytes("b"));
    auto jpeg = service->materialize_snapshot_bytes("  Lab:Scope/1 ", "jpeg", "3", bytes("c"));
    ASSERT_TRUE(second && jpeg);
    // The second file may get a counter or, if the clock has moved on, a new stamp. The test
    // accepts either and asks only for a different path and an untouched first file.
    EXPECT_NE(second->path, first->path);
    EXPECT_EQ(file_text(first->path), "png-bytes");
    EXPECT_EQ(jpeg->format, "jpg");
    EXPECT_EQ(fs::path(jpeg->path).extension(), ".jpg");
}

TEST(Snapshots, FollowTheActiveFolderAndReportWriteFailures) {
    StorageHome h;
    auto service = h.start();
    ASSERT_TRUE(service->select_media_directory(h.home / "chosen"));
    auto shot = service->materialize_snapshot_bytes(" .. ", "jpg", "1", bytes("x"));
    ASSERT_TRUE(shot);
    // The bucket " .. " turns into "Camera", so it cannot lead to the parent of the chosen folder.
    EXPECT_EQ(fs::path(shot->path).parent_path(), fs::path(h.home / "chosen/Camera"));

    // A plain file already holds the bucket's name, so the folder cannot be created there.
    put_file(h.home / "chosen/Blocked", "a file where the bucket folder goes");
    auto blocked = service->materialize_snapshot_bytes("Blocked", "jpg", "1", bytes("x"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, "CAMERA_OPEN_FAILED");
    EXPECT_EQ(blocked.error().message.rfind("Unable to prepare the target media directory. ", 0), 0u);

    // The explicit length keeps the NUL inside the string. Cut short, the bucket would become the
    // folder "a", which the last check looks for.
    auto nul = service->materialize_snapshot_bytes(std::string("a\0b", 3), "jpg", "1", bytes("x"));
    ASSERT_FALSE(nul);
    EXPECT_FALSE(fs::exists(h.home / "chosen/a"));
}

TEST(Snapshots, AWriteCutShortLeavesNoTornFile) {
    StorageHome h;
    auto service = h.start();
    // 64 KiB against a limit of 1024 bytes, so the write starts and then fails part of the way.
    const std::string shot_bytes(64 * 1024, 's');

    // The file-size limit cuts the write short, as a full disk would.
    auto stored = [&] {
        // The limit lasts as long as this object. The lambda ends it before the assertions, which
        // therefore run without it.
        tarnivell::test::FileSizeLimit limit(1024);
        return service->materialize_snapshot_bytes("Scope", "jpg", "1", bytes(shot_bytes));
    }();

    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, "CAMERA_OPEN_FAILED");
    EXPECT_EQ(stored.error().message.rfind("Unable to write the captured snapshot file. ", 0), 0u);
    // The bucket folder was created before the write failed, so it exists but must be empty: the
    // partial file has to be removed.
    EXPECT_TRUE(fs::is_empty(fs::path(h.media()) / "Scope"));
}

// Returns what ffprobe prints: the bare number and a newline, "N/A" when the container gives no
// duration, or an empty string if ffprobe could not be run.
std::string probe_duration(const std::string& path) {
    auto probe = tarnivell::platform::run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return probe ? probe->stdout_bytes : std::string();
}

// The browser's recorder writes WebM as a live stream, without its length:
// the stored file is a stream copy that has it, or the bytes as received.
TEST(PageRecordings, WebmIsCopiedSoItsLengthIsKnown) {
    StorageHome h;
    auto service = h.start();
    TempDir scratch;
    const std::string live = scratch / "recording-1.part";
    // The ".part" name tells ffmpeg nothing about the container, so "-f webm" names it. In live
    // mode the muxer leaves the duration out, as a browser's recorder does.
    ASSERT_TRUE(write_clip(live, "2", {"-c:v", "libvpx", "-f", "webm", "-live", "1"}));
    // Confirms the starting point. If the clip already had a duration, the checks on the copy
    // would prove nothing.
    ASSERT_EQ(probe_duration(live), "N/A\n");
    // Narrow permissions set on purpose, so the comparison below shows that the copy takes them
    // from its source.
    fs::permissions(live, fs::perms::owner_read | fs::perms::owner_write);

    const auto copy = tarnivell::storage::webm_copy_with_index("/usr/bin/ffmpeg", live);
    ASSERT_TRUE(copy);
    EXPECT_EQ(fs::path(*copy).parent_path(), fs::path(live).parent_path());
    EXPECT_EQ(probe_duration(*copy), "2.000000\n");
    EXPECT_EQ(fs::status(*copy).permissions(), fs::status(live).permissions());
    // The indexed copy is handed over for storing here, not the live file, which stays in the
    // scratch folder.
    auto stored = service->materialize_page_recording_file(
        "Scope", "video/webm;codecs=vp8", *copy, 2, std::nullopt, std::nullopt, nullptr, true);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(probe_duration(stored->path), "2.000000\n");
    EXPECT_NE(xattr_of(stored->path).find(R"("captureKind":"recording")"), std::string::npos);
    // Without the page's poster, one frame of the recording is its poster.
    ASSERT_TRUE(stored->thumbnail_path);
    // FF D8 are the first two bytes of a JPEG file.
    EXPECT_EQ(file_text(*stored->thumbnail_path).substr(0, 2), "\xFF\xD8");
    // The bucket folder holds the recording and its poster and no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(stored->path).parent_path()), fs::directory_iterator()), 2);

    // Bytes ffmpeg cannot read have no copy: they stay as they came, with one line why.
    tarnivell::log::Capture logs;
    const std::string odd = scratch / "recording-2.part";
    put_file(odd, "not a webm");
    EXPECT_FALSE(tarnivell::storage::webm_copy_with_index("/usr/bin/ffmpeg", odd));
    EXPECT_EQ(logs.text().rfind("[storage] recording kept as received path=\"" + odd + "\" stderr=\"", 0), 0u)
        << logs.text();
    EXPECT_EQ(file_text(odd), "not a webm");
    // No ffmpeg: no copy, and nothing said.
    EXPECT_FALSE(tarnivell::storage::webm_copy_with_index(std::nullopt, odd));
    // The two entries are recording-1.part and recording-2.part. The good copy has been moved into
    // the media folder, and the failed attempt left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
}

TEST(PageRecordings, AreMovedInWithThePagePoster) {
    StorageHome h;
    auto service = h.start();
    TempDir scratch;
    const std::string data = scratch / "recording-1.part";
    const std::string poster = scratch / "recording-1.poster.jpg";
    put_file(data, "webm");
    // Left empty on purpose: an ffmpeg frame would have content, so the size check below tells the
    // page's poster from a generated one.
    put_file(poster, "");
    auto with_poster = service->materialize_page_recording_file(
        "cam", "video/webm;codecs=vp9,opus", data, 12, poster, std::nullopt, nullptr, true);
    ASSERT_TRUE(with_poster) << with_poster.error().message;
    EXPECT_EQ(fs::path(with_poster->path).extension(), ".webm");
    EXPECT_EQ(file_text(with_poster->path), "webm");
    EXPECT_EQ(with_poster->duration_sec, 12u);
    EXPECT_TRUE(with_poster->finalized);
    ASSERT_TRUE(with_poster->thumbnail_path);
    // Drops the five characters of ".webm" and adds the poster suffix, so both files share one
    // stem even when a counter was needed.
    EXPECT_EQ(*with_poster->thumbnail_path, with_poster->path.substr(0, with_poster->path.size() - 5) + ".poster.jpg");
    EXPECT_TRUE(fs::exists(*with_poster->thumbnail_path));
    EXPECT_EQ(fs::file_size(*with_poster->thumbnail_path), 0u);
    EXPECT_NE(xattr_of(with_poster->path).find(R"("captureKind":"recording")"), std::string::npos);
    EXPECT_NE(xattr_of(with_poster->path).find(R"("format":"video/webm;codecs=vp9,opus")"), std::string::npos);
    // The metadata tag goes on the recording alone, not on its poster.
    EXPECT_EQ(xattr_of(*with_poster->thumbnail_path), "");
    // Both left the recordings' folder.
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    // The same path can be used again because the first call moved the file away.
    put_file(data, "mov");
    auto without = service->materialize_page_recording_file(
        "cam", "video/quicktime", data, 1, std::nullopt, std::nullopt, nullptr, true);
    ASSERT_TRUE(without);
    EXPECT_EQ(fs::path(without->path).extension(), ".mov");
    // The three bytes are not a video, so no frame can be taken from them. The recording is stored
    // all the same, without a poster.
    EXPECT_FALSE(without->thumbnail_path);
}

// Gives each test its own media home and a separate scratch folder in the role of the place where
// the recorder leaves finished files.
class RtspRecordings : public ::testing::Test {
protected:
    StorageHome h;
    TempDir scratch;
};

TEST_F(RtspRecordings, AreMovedInWithAnFfmpegPoster) {
    auto service = h.start();
    const std::string source = make_clip(scratch / "recording-1.mp4");
    auto result = service->materialize_recording_file("Door Cam", "video/mp4", source, 3);
    ASSERT_TRUE(result) << result.error().message;
    // The recording is moved, not copied: after a success the source path is gone.
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(fs::path(result->path).parent_path(), fs::path(h.media()) / "Door Cam");
    // The duration is the one passed in. The clip itself lasts one second, so the file is not
    // measured.
    EXPECT_EQ(result->duration_sec, 3u);
    ASSERT_TRUE(result->thumbnail_path);
    EXPECT_GT(fs::file_size(*result->thumbnail_path), 0u);
    EXPECT_EQ(file_text(*result->thumbnail_path).substr(0, 2), "\xFF\xD8");  // a JPEG
    EXPECT_NE(xattr_of(result->path).find(R"("sourceBucket":"Door Cam")"), std::string::npos);
}

TEST_F(RtspRecordings, ANameThatLooksFreeIsNeverReplacedOrFollowed) {
    auto service = h.start();
    const std::string source = make_clip(scratch / "recording-2.mp4");
    // Dangling links at the names of this second and the next two: the name
    // check sees nothing there, the move must still not go through them.
    const std::string folder = h.media() + "/cam";
    fs::create_directories(folder);
    // The stamp has a resolution of one second, and the move happens a little later than this
    // line. Blocking three seconds in a row keeps the test from missing the name that is tried.
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> links;
    for (int s = 0; s < 3; ++s) {
        links.push_back(folder + "/" + tarnivell::storage::media_file_stamp_at(now + std::chrono::seconds(s)) + ".mp4");
        fs::create_symlink(scratch / ("target-" + std::to_string(s)), links.back());
    }
    auto result = service->materialize_recording_file("cam", "video/mp4", source, 1);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(std::find(links.begin(), links.end(), result->path), links.end()) << result->path;
    // symlink_status looks at the entry itself, so a link at that path would fail here even if it
    // led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result->path)));
    // A move that wrote through one of the links would have created its target in the scratch
    // folder.
    for (int s = 0; s < 3; ++s) EXPECT_FALSE(fs::exists(scratch / ("target-" + std::to_string(s))));
}

TEST_F(RtspRecordings, CrossFileSystemMovesCopyAndRemoveTheSource) {
    struct stat a{}, b{};
    // rename() does not work between file systems and fails with EXDEV. Different device numbers
    // make sure that the copying path is the one under test.
    if (::stat("/dev/shm", &b) != 0 || ::stat(h.home.str().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const TempDir shm("tarnivell-rec", "/dev/shm");
    // Made before the size limit is in force, so the clip itself is complete.
    const std::string source = make_clip(shm / "recording-3.mp4");
    auto service = h.start();

    // A copy cut short (a full disk) leaves no partial file and keeps the source.
    auto cut = [&] {
        tarnivell::test::FileSizeLimit limit(1024);
        return service->materialize_recording_file("cam", "video/mp4", source, 2);
    }();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message.rfind("Unable to finalize the RTSP recording file. File too large", 0), 0u)
        << cut.error().message;
    EXPECT_TRUE(fs::is_empty(fs::path(h.media()) / "cam"));
    // Shows that the source is still there, and that it is larger than the limit, so the copy
    // really was cut short.
    EXPECT_GT(fs::file_size(source), 1024u);

    // The same source is used again without the limit, so a failed attempt can simply be repeated.
    auto result = service->materialize_recording_file("cam", "video/mp4", source, 2);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(fs::exists(source));
    EXPECT_GT(fs::file_size(result->path), 1000u);
    EXPECT_TRUE(result->thumbnail_path);
}

TEST_F(RtspRecordings, PosterFailuresAreLoggedOrSilentButNeverFail) {
    // No ffmpeg anywhere: stored, no poster, nothing logged.
    h.ffmpeg_candidates = {scratch / "none/ffmpeg", scratch / "nowhere/ffmpeg"};
    // The service gets its ffmpeg paths when it starts, so they have to be set before this line,
    // and the second half of the test needs a new service.
    auto service = h.start();
    tarnivell::log::Capture capture;
    put_file(scratch / "a.mp4", "not a video");
    auto plain = service->materialize_recording_file("cam", "video/mp4", scratch / "a.mp4", 1);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->thumbnail_path);
    EXPECT_EQ(capture.text(), "");

    // ffmpeg that cannot decode: one line with its error output, no poster file left.
    h.ffmpeg_candidates = {scratch / "none/ffmpeg", "/usr/bin/ffmpeg"};
    // The first path does not exist, so the service has to go on to the second one.
    auto with_ffmpeg = h.start();
    put_file(scratch / "b.mp4", "not a video either");
    auto broken = with_ffmpeg->materialize_recording_file("cam", "video/mp4", scratch / "b.mp4", 1);
    // The recording counts as stored although its poster failed, because losing the preview must
    // not lose the video.
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->thumbnail_path);
    const std::string line = capture.text();
    EXPECT_EQ(line.rfind("[storage] recording poster generation skipped path=\"" + broken->path + "\" stderr=\"", 0),
              0u)
        << line;
    EXPECT_NE(line.find("Invalid data found"), std::string::npos) << line;
    // Replaces the four characters of ".mp4" to get the poster's path, where a failed ffmpeg run
    // must leave no file.
    EXPECT_FALSE(fs::exists(broken->path.substr(0, broken->path.size() - 4) + ".poster.jpg"));

    // A source that is gone cannot be finalised.
    auto missing = with_ffmpeg->materialize_recording_file("cam", "video/mp4", scratch / "gone.mp4", 1);
    ASSERT_FALSE(missing);
    // A missing source has its own error code here, unlike the failures to prepare a folder or
    // write a snapshot, which use CAMERA_OPEN_FAILED.
    EXPECT_EQ(missing.error().code, "RECORDING_WRITE_FAILED");
    EXPECT_EQ(missing.error().message.rfind("Unable to finalize the RTSP recording file. No such file or directory", 0),
              0u);
}

// A recording's poster goes with it; a picture's file of the same stem is no poster
// of it and stays.
TEST(RevealAndDelete, ADeletedRecordingTakesItsPoster) {
    StorageHome h;
    auto service = h.start();
    // The files are laid out by hand and then registered with add_media, so the test controls
    // their names instead of depending on stamps.
    fs::create_directories(h.media() + "/cam");
    const std::string video = h.media() + "/cam/clip.webm";
    const std::string poster = h.media() + "/cam/clip.poster.jpg";
    const std::string shot = h.media() + "/cam/shot.jpg";
    const std::string beside = h.media() + "/cam/shot.poster.jpg";
    for (const auto& path : {video, poster, shot, beside}) put_file(path, "x");
    ASSERT_TRUE(service->add_media(tarnivell::contracts::MediaItem{video, "video", "1", "cam", {}, {}, 1.0, poster}));
    // The picture is registered without a thumbnail, so the file beside it is linked to it by name
    // alone.
    ASSERT_TRUE(service->add_media(tarnivell::contracts::MediaItem{shot, "image", "2", "cam", {}, {}, {}, {}}));
    ASSERT_TRUE(service->delete_media_file(video));
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(poster));
    ASSERT_TRUE(service->delete_media_file(shot));
    EXPECT_TRUE(fs::exists(beside));
}

TEST(RevealAndDelete, CheckTheFileFirst) {
    StorageHome h;
    auto service = h.start();
    fs::create_directories(h.media() + "/cam");
    const std::string file = h.media() + "/cam/shot.jpg";
    put_file(file, "x");

    struct Case {
        std::string path;
        std::string message;
    };
    // A missing file, an empty path and a path with a NUL inside get the same answer from both
    // operations.
    for (const Case& c : {Case{h.media() + "/missing.jpg", "The selected media file no longer exists on disk."},
                          Case{"", "The selected media file no longer exists on disk."},
                          Case{file + std::string("\0x", 2), "The selected media file no longer exists on disk."}}) {
        auto revealed = service->reveal_in_finder(c.path);
        auto deleted = service->delete_media_file(c.path);
        ASSERT_FALSE(revealed);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(revealed.error().message, c.message);
        EXPECT_EQ(deleted.error().message, c.message);
    }
    // The file manager was not asked at all, so the check comes before the call.
    EXPECT_TRUE(h.desktop->calls.empty());
    // Cut at its NUL, the third path would name this existing file, so its survival shows that the
    // path was not shortened.
    EXPECT_TRUE(fs::exists(file));

    ASSERT_TRUE(service->reveal_in_finder(file));
    // The file manager receives the canonical path, with links resolved, and not the text the
    // caller passed.
    EXPECT_EQ(h.desktop->calls, std::vector<std::string>{"reveal " + fs::canonical(file).string()});
    // A tool that ran and failed gives a fixed message. One that could not be started adds the
    // system's reason, as the next case shows.
    h.desktop->answer = tarnivell::platform::ToolOutcome::finished(false);
    EXPECT_EQ(service->reveal_in_finder(file).error().message,
              "The file manager could not reveal the selected media file.");
    h.desktop->answer = tarnivell::platform::ToolOutcome::not_started("No such file or directory (os error 2)");
    EXPECT_EQ(service->reveal_in_finder(file).error().message,
              "Unable to reveal the requested file in the file manager. No such file or directory (os error 2)");

    // Outside the media folders nothing is looked at.
    const std::string elsewhere = h.home / "shot.jpg";
    put_file(elsewhere, "x");
    EXPECT_EQ(service->reveal_in_finder(elsewhere).error().message,
              "The file manager could not reveal the selected media file.");
    // The file exists and the test could delete it itself, so the refusal comes from the service's
    // own folder check and is worded like a system error.
    EXPECT_EQ(service->delete_media_file(elsewhere).error().message,
              "Unable to delete the selected media file. Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(elsewhere));

    // A folder with a picture's name passes the location check, so the deletion step has to refuse
    // it.
    fs::create_directory(h.media() + "/cam/folder.jpg");
    auto folder = service->delete_media_file(h.media() + "/cam/folder.jpg");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message.rfind("Unable to delete the selected media file. Is a directory", 0), 0u)
        << folder.error().message;
    // The same path that was kept through all the refusals above is deleted once it is asked for
    // correctly.
    ASSERT_TRUE(service->delete_media_file(file));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
