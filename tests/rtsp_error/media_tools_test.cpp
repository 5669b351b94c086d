#include "rtsp_error/media_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "rtsp_error/rtsp_error.hpp"

namespace tarnivell::rtsp_error {
namespace {

namespace fs = std::filesystem;

class ToolDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tarnivell-tools-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string script(const std::string& name, const std::string& body) {
        fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    std::string missing() const { return (dir_ / "absent").string(); }

    fs::path dir_;
};

TEST_F(ToolDir, LenientTakesAnyStartableCandidateStrictNeedsExitZero) {
    const std::string failing = script("failing", "exit 3");
    const std::string good = script("good", "echo ffmpeg version test; exit 0");
    const std::string not_exec = (dir_ / "plain").string();
    std::ofstream(not_exec) << "not a program";

    const std::vector<std::string> list{missing(), not_exec, failing, good};
    EXPECT_EQ(find_tool_lenient(list), failing);
    EXPECT_EQ(find_tool_strict(list), good);

    const std::vector<std::string> none{missing(), not_exec, failing};
    EXPECT_EQ(find_tool_lenient(std::vector<std::string>{missing(), not_exec}), std::nullopt);
    EXPECT_EQ(find_tool_strict(none), std::nullopt);
}

TEST_F(ToolDir, StrictSkipsAToolKilledBySignal) {
    const std::string killed = script("killed", "kill -9 $$");
    const std::string good = script("good", "exit 0");
    EXPECT_EQ(find_tool_strict(std::vector<std::string>{killed, good}), good);
}

TEST(MediaTools, BareNameIsResolvedOnThePathByTheLenientLookupOnly) {
    // The strict list holds absolute paths only.
    for (const auto& c : ffmpeg_strict_candidates()) EXPECT_TRUE(c.starts_with("/")) << c;
    EXPECT_EQ(ffmpeg_candidates().back(), "ffmpeg");
    EXPECT_EQ(ffprobe_candidates().back(), "ffprobe");
    EXPECT_EQ(find_tool_lenient(std::vector<std::string>{"/nonexistent/ffmpeg", "ffmpeg"}), "ffmpeg");
    // This machine has Debian's ffmpeg in /usr/bin.
    EXPECT_EQ(find_ffmpeg_binary_strict(), "/usr/bin/ffmpeg");
    EXPECT_TRUE(find_ffmpeg_binary().has_value());
    EXPECT_TRUE(find_ffprobe_binary().has_value());
}

TEST(MediaTools, ReadChildStderrTakesThePipeOnce) {
    auto child = platform::spawn({"/bin/sh", "-c", "echo 'rtsp://u:p@h/x: Connection refused' >&2"});
    ASSERT_TRUE(child);
    EXPECT_EQ(read_child_stderr(*child), "rtsp://u:p@h/x: Connection refused\n");
    EXPECT_EQ(read_child_stderr(*child), "");
    child->wait();
}

}  // namespace
}  // namespace tarnivell::rtsp_error
