/*
 * Checks how captured media gets its folder, file name, extension and metadata tag. The first
 * tests compare plain string functions with tables of inputs, and the later ones use temporary
 * folders to see how names are claimed and how failures are reported. Names are built from a
 * bucket folder, a time stamp, a counter when the name is taken, and an extension derived from the
 * format or MIME type.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "../support/temp_dir.hpp"
#include "storage/media_files.hpp"
#include "util/log.hpp"

namespace storage = tarnivell::storage;
using tarnivell::test::put_file;
using tarnivell::test::TempDir;

namespace {

// Trimming comes before the check for special names: " .. " becomes ".." and then "Camera".
// Trimming also precedes replacement, so ": " becomes ":" and then "-". An inner tab is kept.
TEST(MediaBucket, NormalisesFolderNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"  rtsp:cam/1  ", "rtsp-cam-1"},
        {"???", "---"},
        {"a\"b*c<d>e\\f|g", "a-b-c-d-e-f-g"},
        {"   ", "Camera"},
        {"", "Camera"},
        {".", "Camera"},
        {"..", "Camera"},
        {" .. ", "Camera"},
        {"Front.Door", "Front.Door"},
        {"\xC2\xA0Lab scope\xE3\x80\x80", "Lab scope"},  // Unicode spaces trimmed
        {": ", "-"},
        {"tab\tinside", "tab\tinside"},
    };
    for (const auto& [bucket, folder] : cases) EXPECT_EQ(storage::normalized_media_bucket(bucket), folder) << bucket;
    // The character replacement on its own does not trim, so the outer spaces stay.
    EXPECT_EQ(storage::sanitize_bucket_chars(" a:b "), " a-b ");
}

TEST(MediaExtensions, FollowTheFormatAndMimeType) {
    // Case and codec parameters do not matter. An empty or unknown type falls back to webm.
    const std::pair<std::string, std::string> mimes[] = {
        {"video/mp4;codecs=h264,aac", "mp4"},
        {"VIDEO/MP4", "mp4"},
        {"video/quicktime", "mov"},
        {"video/x-mov", "mov"},
        {"video/webm;codecs=vp9,opus", "webm"},
        {"", "webm"},
        {"application/octet-stream", "webm"},
    };
    for (const auto& [mime, ext] : mimes) EXPECT_EQ(storage::normalized_recording_extension(mime), ext) << mime;
    // Case is ignored but spaces are not trimmed, so " png" is not taken for PNG and falls back to
    // jpg like any other unknown format.
    const std::pair<std::string, std::string> formats[] = {
        {"png", "png"},
        {"PNG", "png"},
        {" png", "jpg"},
        {"jpeg", "jpg"},
        {"", "jpg"},
        {"webp", "jpg"},
    };
    for (const auto& [format, ext] : formats) EXPECT_EQ(storage::snapshot_extension(format), ext) << format;
    EXPECT_EQ(storage::poster_path_for("/m/cam/260314101530.mp4"), "/m/cam/260314101530.poster.jpg");
    // The counter stays in the stem, so two recordings made in the same second have separate
    // posters.
    EXPECT_EQ(storage::poster_path_for("/m/cam/260314101530-2.webm"), "/m/cam/260314101530-2.poster.jpg");
}

// Changes TZ for the whole process, with tzset() after each change so the C library picks it up,
// and unsets it at the end so later tests do not inherit it.
TEST(MediaStamp, IsTwelveDigitsOfLocalTime) {
    // 14 March 2026, 10:15:30 UTC.
    const auto t = std::chrono::system_clock::from_time_t(1773483330);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(storage::media_file_stamp_at(t), "260314101530");
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // Tokyo is nine hours ahead of UTC, so 10:15:30 becomes 19:15:30 on the same day.
    EXPECT_EQ(storage::media_file_stamp_at(t), "260314191530");
    // Without local time the UTC clock names the file.
    EXPECT_EQ(storage::media_file_stamp_at(t, false), "260314101530");
    // Uses the current time, so only the length can be checked.
    EXPECT_EQ(storage::media_file_stamp().size(), 12u);
    ::unsetenv("TZ");
    ::tzset();
}

TEST(MediaNames, CountCollisionsAndNeverReuseATakenName) {
    TempDir dir;
    const std::string folder = dir.str();
    // build_unique_media_path picks a free name but creates nothing: the name is still free when
    // the next lines take it.
    EXPECT_EQ(storage::build_unique_media_path(folder, "260314101530", "jpg"), dir / "260314101530.jpg");

    put_file(dir / "260314101530.jpg", "first");
    std::filesystem::create_directory(dir / "260314101530-2.jpg");  // a folder takes the name too
    // Counting starts at 2 for the second file. The plain name is a file and "-2" is a folder, so
    // "-3" is the first free one.
    EXPECT_EQ(storage::build_unique_media_path(folder, "260314101530", "jpg"), dir / "260314101530-3.jpg");
    // Another extension shares the stem without a counter.
    EXPECT_EQ(storage::build_unique_media_path(folder, "260314101530", "mp4"), dir / "260314101530.mp4");

    storage::CreatedMediaFile created;
    // Returns 0 on success or an errno, and hands back the file already open, which the caller
    // must close.
    ASSERT_EQ(storage::create_unique_media_file(folder, "260314101530", "jpg", created), 0);
    EXPECT_EQ(created.path, dir / "260314101530-3.jpg");
    ::close(created.fd);
}

TEST(MediaNames, ADanglingLinkIsNeitherFollowedNorReplaced) {
    TempDir dir;
    const std::string outside = dir / "outside-target";
    std::filesystem::create_directory(dir / "cam");
    std::filesystem::create_symlink(outside, dir / "cam/260314101530.jpg");
    // The name check sees no file behind the link...
    EXPECT_EQ(storage::build_unique_media_path(dir / "cam", "260314101530", "jpg"), dir / "cam/260314101530.jpg");
    // ...but the exclusive creation refuses it and moves on to the next counter.
    storage::CreatedMediaFile created;
    // Between the name check and the creation a name may turn out to be taken, so the creation
    // itself has to be exclusive and retry with a higher counter.
    ASSERT_EQ(storage::create_unique_media_file(dir / "cam", "260314101530", "jpg", created), 0);
    EXPECT_EQ(created.path, dir / "cam/260314101530-2.jpg");
    ::close(created.fd);
    // Creating the file through the link would have made this target appear.
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "cam/260314101530.jpg"));
}

TEST(MediaFolders, EnsureParentDirCreatesOrReports) {
    TempDir dir;
    ASSERT_TRUE(storage::ensure_parent_dir(dir / "a/b/c/file.jpg"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    // A bare file name has no parent folder to create, which counts as success.
    EXPECT_TRUE(storage::ensure_parent_dir("file-without-parent.jpg"));

    put_file(dir / "plain", "x");
    auto blocked = storage::ensure_parent_dir(dir / "plain/sub/file.jpg");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, "CAMERA_OPEN_FAILED");
    // rfind with position 0 tests for a prefix, leaving room for whatever text follows the
    // system's reason.
    EXPECT_EQ(blocked.error().message.rfind("Unable to prepare the target media directory. Not a directory", 0), 0u)
        << blocked.error().message;
    EXPECT_TRUE(blocked.error().retryable);

    // A NUL would silently shorten the folder name; it is refused instead.
    auto nul = storage::ensure_parent_dir(dir / std::string("cam\0era/x.jpg", 12));
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().message.find("Invalid argument"), std::string::npos);
    // Cut short at the NUL, the path would have named a folder "cam", so its absence shows that
    // nothing was created.
    EXPECT_FALSE(std::filesystem::exists(dir / "cam"));
}

TEST(CaptureMetadata, IsTaggedAsCompactJson) {
    // The quote and the tab are escaped, while the UTF-8 letter goes in as it is. The format is
    // written as given, so "PNG" keeps its capitals although the file extension would be lower
    // case.
    EXPECT_EQ(storage::capture_metadata_json("snapshot", "Lab \"A\"\t\xC3\xA9", "1773483330000", "PNG"),
              "{\"software\":\"Tarnivell " TARNIVELL_VERSION
              "\",\"captureKind\":\"snapshot\",\"sourceBucket\":\"Lab \\\"A\\\"\\t\xC3\xA9\","
              "\"createdAt\":\"1773483330000\",\"format\":\"PNG\"}");

    TempDir dir;
    const std::string file = dir / "260314101530.jpg";
    put_file(file, "jpeg");
    tarnivell::log::Capture capture;
    storage::attach_file_metadata(file, "recording", "cam", "1", "video/mp4");
    char value[512] = {};
    const ssize_t n = ::getxattr(file.c_str(), "user.com.tarnivell.capture-metadata", value, sizeof value);
    ASSERT_GT(n, 0);
    // getxattr adds no terminating NUL, so the string is built from the returned length.
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(n)),
              storage::capture_metadata_json("recording", "cam", "1", "video/mp4"));
    EXPECT_EQ(capture.text(), "");

    // A value the file system refuses is logged, never raised.
    storage::attach_file_metadata(file, "snapshot", "cam", std::string(70000, 'x'), "jpg");
    // Linux limits an attribute value to 64 KiB, so the 70000 characters are refused whatever the
    // file system.
    EXPECT_EQ(capture.text().rfind("[storage] unable to attach metadata xattr path=\"" + file + "\" error=\"", 0), 0u)
        << capture.text();
}

}  // namespace
