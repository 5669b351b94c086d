// The thread that delivers calls (in the window, the engine's browser thread)
// is never held by a file-details call: with an ffprobe that does not finish
// until the test lets it, a fast command is answered meanwhile.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"
#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"
#include "platform/process.hpp"
#include "util/log.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_home;

// ffprobe that says it started, then waits (bounded) for the test's word.
std::string slow_ffprobe() {
    const std::string script = (g_home / "ffprobe").string();
    std::ofstream(script) << "#!/bin/sh\n"
                          << "touch \"" << (g_home / "probe-started").string() << "\"\n"
                          << "i=0\n"
                          << "while [ ! -e \"" << (g_home / "probe-release").string()
                          << "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                          << "exec /usr/bin/ffprobe \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

struct SlowProbeServices : commands::DefaultServices {
    static storage::StorageService storage() {
        storage::StorageDependencies deps;
        deps.folders = platform::AppFolders{g_home, g_home / "data", g_home / "media"};
        deps.media_tools = std::make_shared<platform::LinuxMediaTools>(std::vector<std::string>{slow_ffprobe()},
                                                                       std::vector<std::string>{"/usr/bin/ffmpeg"});
        return storage::StorageService(std::move(deps));
    }
};

struct Answer {
    bool ok;
    std::string json;
};

// One call's answer, set from whatever thread answers it.
class AnswerBox {
public:
    void set(Answer a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
        cv_.notify_all();
    }
    std::optional<Answer> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
        return answer_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Answer> answer_;
};

std::shared_ptr<AnswerBox> call(commands::AppState& state, const std::string& command, nlohmann::json args) {
    auto box = std::make_shared<AnswerBox>();
    bridge::Invoke invoke{command,
                          std::move(args),
                          {[box](std::string json) { box->set({true, std::move(json)}); },
                           [box](std::string json) { box->set({false, std::move(json)}); }}};
    EXPECT_TRUE(bridge::dispatch_command(state, std::move(invoke))) << command;
    return box;
}

bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(EngineThread, AFastCommandIsAnsweredWhileFileDetailsWaitForFfprobe) {
    const test::TempDir dir("tarnivell-engine-thread");
    g_home = dir.path();
    fs::create_directories(g_home / "media" / "cam");
    const std::string picture = (g_home / "media" / "cam" / "260314101530.png").string();
    auto made = platform::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture});
    ASSERT_TRUE(made && made->success());

    commands::AppState state{SlowProbeServices{}};
    auto info = call(state, "get_media_file_info", {{"path", picture}});
    ASSERT_TRUE(wait_for_file(g_home / "probe-started"));

    // Answered before dispatch returns, while the details still wait.
    auto settings = call(state, "get_app_settings", nlohmann::json::object());
    auto fast = settings->wait(0ms);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(fast->ok) << fast->json;
    EXPECT_FALSE(info->wait(0ms));

    std::ofstream((g_home / "probe-release").string()) << "";
    auto details = info->wait(60s);
    ASSERT_TRUE(details);
    ASSERT_TRUE(details->ok) << details->json;
    EXPECT_EQ(nlohmann::json::parse(details->json)["width"], 64);
}

// A sync command that holds the calling thread beyond 5 ms is named in the
// log, but only when asked for; quick ones never are.
TEST(EngineThread, SlowSyncCommandsAreLoggedWhenAskedFor) {
    const std::vector<bridge::CommandEntry> table = {
        bridge::sync_command("slow", {}, [] { std::this_thread::sleep_for(20ms); }),
        bridge::sync_command("quick", {}, [] {}),
    };
    const test::TempDir dir("tarnivell-engine-thread");
    g_home = dir.path();
    commands::AppState state{SlowProbeServices{}};
    const auto run = [&](const char* command) {
        bridge::Invoke invoke{command, nlohmann::json::object(), {[](std::string) {}, [](std::string) {}}};
        EXPECT_TRUE(bridge::dispatch_in(table, state, std::move(invoke)));
    };
    for (const char* setting : {static_cast<const char*>(nullptr), "", "1"}) {
        if (setting == nullptr) {
            ::unsetenv("TARNIVELL_LOG_SLOW_COMMANDS");
        } else {
            ::setenv("TARNIVELL_LOG_SLOW_COMMANDS", setting, 1);
        }
        log::Capture logs;
        run("slow");
        run("quick");
        const bool on = setting != nullptr && *setting != '\0';
        EXPECT_EQ(logs.text().find("[bridge] slow command on the calling thread command=\"slow\" ms=") == 0, on)
            << logs.text();
        EXPECT_EQ(logs.text().find("quick"), std::string::npos);
    }
    ::unsetenv("TARNIVELL_LOG_SLOW_COMMANDS");
}

}  // namespace
}  // namespace tarnivell
