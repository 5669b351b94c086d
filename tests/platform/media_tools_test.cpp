// Whether a file holds a picture of a video, as the recordings that are
// stored are checked: real files made by ffmpeg, and ffprobe stand-ins.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../support/temp_dir.hpp"
#include "../support/video_clip.hpp"
#include "platform/media_tools.hpp"

namespace tarnivell::platform {
namespace {

TEST(HoldsVideo, OnlyAFileWithAPictureHoldsVideo) {
    const test::TempDir dir("tarnivell-holds-video");
    const std::string clip = testing::webm_clip(1.0);
    ASSERT_FALSE(clip.empty());
    // The browser's recorder writes its header first; its first cluster holds the first picture.
    const auto cluster = clip.find("\x1F\x43\xB6\x75");
    ASSERT_NE(cluster, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
        bool holds;
    };
    const Case cases[] = {
        {"clip.webm", clip, true},
        {"cut.webm", clip.substr(0, cluster + (clip.size() - cluster) / 2), true},
        {"header.webm", clip.substr(0, cluster), false},
        {"empty.mp4", "", false},
        {"text.mp4", "not a video", false},
    };
    LinuxMediaTools tools;
    for (const Case& c : cases) {
        const std::string file = dir.write(c.name, c.bytes);
        EXPECT_EQ(tools.holds_video(file), c.holds) << c.name;
        // A recording's stop asks the same in its one probe, with the picture's size.
        const auto probe = tools.probe_recording(file);
        EXPECT_EQ(probe.holds_video, c.holds) << c.name;
        EXPECT_EQ(probe.metadata.contains("kMDItemPixelWidth"), c.holds) << c.name;
    }
    EXPECT_EQ(tools.holds_video(dir / "missing.mp4"), false);
    EXPECT_EQ(tools.probe_recording(dir / "missing.mp4").holds_video, false);
    // The clip's size (and length, where its header has one) as the full metadata reads them.
    const std::string whole = dir.write("facts.webm", clip);
    std::map<std::string, std::string> expected;
    for (const auto& [key, value] : tools.metadata(whole)) {
        if (key == "kMDItemPixelWidth" || key == "kMDItemPixelHeight" || key == "kMDItemDurationSeconds")
            expected.emplace(key, value);
    }
    ASSERT_TRUE(expected.contains("kMDItemPixelWidth"));
    EXPECT_EQ(tools.probe_recording(whole).metadata, expected);
}

TEST(HoldsVideo, UnknownWithoutAToolOrWhenItsRunIsCutShort) {
    const test::TempDir dir("tarnivell-holds-video");
    const std::string file = dir.write("clip.webm", testing::webm_clip(1.0));
    EXPECT_EQ(LinuxMediaTools({dir / "none/ffprobe"}).holds_video(file), std::nullopt);
    const std::string killed = dir.write_program("ffprobe-killed", "kill -9 $$");
    EXPECT_EQ(LinuxMediaTools({killed}).holds_video(file), std::nullopt);
    const std::string refuses = dir.write_program("ffprobe-refuses", "echo 'Invalid data found' >&2; exit 1");
    EXPECT_EQ(LinuxMediaTools({refuses}).holds_video(file), false);
    EXPECT_EQ(LinuxMediaTools({dir / "none/ffprobe"}).probe_recording(file).holds_video, std::nullopt);
    EXPECT_EQ(LinuxMediaTools({killed}).probe_recording(file).holds_video, std::nullopt);
    EXPECT_EQ(LinuxMediaTools({refuses}).probe_recording(file).holds_video, false);
}

}  // namespace
}  // namespace tarnivell::platform
