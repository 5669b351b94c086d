#include "rtsp_error/media_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../support/temp_dir.hpp"
#include "rtsp_error/rtsp_error.hpp"

namespace tarnivell::rtsp_error {
namespace {

namespace fs = std::filesystem;

class ToolDir : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) { return dir_.write_program(name, body); }
    std::string missing() const { return dir_ / "absent"; }

    test::TempDir dir_{"tarnivell-tools"};
};

TEST_F(ToolDir, LenientTakesAnyStartableCandidateStrictNeedsExitZero) {
    const std::string failing = script("failing", "exit 3");
    const std::string good = script("good", "echo ffmpeg version test; exit 0");
    const std::string not_exec = dir_ / "plain";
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

TEST_F(ToolDir, LenientLookupStopsTheVersionRunItStarted) {
    // The run would take half a minute; the lookup only needs it started.
    const std::string slow = script("slow", "echo $$ > \"$0.pid\"; exec sleep 30");
    EXPECT_EQ(find_tool_lenient(std::vector<std::string>{missing(), slow}), slow);
    std::ifstream pid_file(slow + ".pid");
    pid_t pid = 0;
    if (pid_file >> pid) {
        EXPECT_NE(::kill(pid, 0), 0) << "the -version run is left running";
    }
}

// A remembered answer holds while the candidates' files stay as they were and
// the tool starts; every change that could change the choice makes it look again.
TEST_F(ToolDir, LocatorRemembersItsAnswerUntilACandidateChangesOrTheToolFailsToStart) {
    const std::string first = dir_ / "first";
    const std::string second = script("second", "exit 0");
    const std::string third = script("third", "exit 0");
    struct Step {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> lenient, strict;
        bool looks_again;
    };
    const std::vector<Step> steps = {
        {"first call", [] {}, second, second, true},
        {"nothing changed", [] {}, second, second, false},
        {"a better candidate is installed", [&] { script("first", "exit 1"); }, first, second, true},
        {"it is made to succeed", [&] { script("first", "echo now it works; exit 0"); }, first, first, true},
        {"it loses its execute bit",
         [&] { fs::permissions(first, fs::perms::owner_read | fs::perms::owner_write); },
         second,
         second,
         true},
        {"it is removed", [&] { fs::remove(first); }, second, second, true},
        {"the chosen one is replaced by a failing one",
         [&] { script("second", "echo broken; exit 2"); },
         second,
         third,
         true},
        {"nothing changed again", [] {}, second, third, false},
    };
    ToolLocator lenient({first, second, third}, ToolLocator::Rule::lenient);
    ToolLocator strict({first, second, third}, ToolLocator::Rule::strict);
    for (const auto& step : steps) {
        const int lenient_before = lenient.lookups(), strict_before = strict.lookups();
        step.change();
        EXPECT_EQ(lenient.find(), step.lenient) << step.what;
        EXPECT_EQ(strict.find(), step.strict) << step.what;
        EXPECT_EQ(lenient.lookups() > lenient_before, step.looks_again) << step.what;
        EXPECT_EQ(strict.lookups() > strict_before, step.looks_again) << step.what;
    }

    // A start of the found tool that failed: only the lookup that found it looks again.
    lenient.forget(third);
    EXPECT_EQ(lenient.find(), second);
    EXPECT_EQ(lenient.lookups(), 6);
    strict.forget(third);
    EXPECT_EQ(strict.find(), third);
    EXPECT_EQ(strict.lookups(), 7);
}

TEST_F(ToolDir, LocatorSeesABareNameComeAndGoOnTheSearchPath) {
    const char* saved = std::getenv("PATH");
    const std::string old_path = saved != nullptr ? saved : "";
    ::setenv("PATH", (dir_.str() + ":/nonexistent").c_str(), 1);
    ToolLocator locator({missing(), "tarnivell-tool"}, ToolLocator::Rule::lenient);
    EXPECT_EQ(locator.find(), std::nullopt);
    script("tarnivell-tool", "exit 0");
    EXPECT_EQ(locator.find(), "tarnivell-tool");
    EXPECT_EQ(locator.find(), "tarnivell-tool");
    EXPECT_EQ(locator.lookups(), 2);
    fs::remove(dir_ / "tarnivell-tool");
    EXPECT_EQ(locator.find(), std::nullopt);
    ::setenv("PATH", old_path.c_str(), 1);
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
