// The relay's ffmpeg lives no longer than its session, through the runner: a
// closed source stops its preview, and an ffmpeg that gives up on its own is
// reaped at once, not left a zombie until the preview is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../peers/children.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tarnivell::testing::child_processes;
using tarnivell::testing::IpcSession;
using tarnivell::testing::within;

// The runner's ffmpeg children, zombies counted apart.
struct Ffmpegs {
    int running = 0;
    int defunct = 0;
};

Ffmpegs ffmpegs_of(pid_t runner) {
    Ffmpegs n;
    for (const auto& child : child_processes(runner)) {
        if (child.comm != "ffmpeg") continue;
        (child.state == 'Z' ? n.defunct : n.running) += 1;
    }
    return n;
}

std::string open_and_preview(IpcSession& ipc, const std::string& url) {
    auto opened = ipc.call("open_rtsp_source", Json{{"url", url}}.dump());
    EXPECT_TRUE(opened.ok) << opened.line;
    const std::string session = opened.value.value("sessionId", "");
    auto handle = ipc.call("start_preview", Json{{"sessionId", session}, {"options", {{"mode", "fit"}}}}.dump());
    EXPECT_TRUE(handle.ok) << handle.line;
    return session;
}

TEST(ClosedSource, LeavesNoRelayChild) {
    auto server = tarnivell::testing::RtspTestServer::start({});
    ASSERT_TRUE(server) << server.error();
    IpcSession ipc;
    const pid_t runner = ipc.pid();

    // A healthy camera: the relay runs until the source is closed, and not after.
    const std::string session = open_and_preview(ipc, server->url());
    EXPECT_EQ(ffmpegs_of(runner).running, 1);
    auto closed = ipc.call("close_source", Json{{"sessionId", session}}.dump());
    ASSERT_TRUE(closed.ok) << closed.line;
    EXPECT_TRUE(within(2s, [&] {
        const auto n = ffmpegs_of(runner);
        return n.running == 0 && n.defunct == 0;
    })) << ipc.stderr_text();
    // Its preview went with it.
    auto stop = ipc.call("stop_preview", Json{{"sessionId", session}}.dump());
    EXPECT_FALSE(stop.ok) << stop.line;
    EXPECT_EQ(stop.value["code"], "CAMERA_DEVICE_LOST") << stop.line;

    // A failing address: ffmpeg gives up by itself and is reaped then, before any
    // stop; closing the source afterwards finds nothing left to end.
    const std::string failing =
        open_and_preview(ipc, fmt::format("rtsp://127.0.0.1:{}/x", tarnivell::testing::refused_loopback_port()));
    EXPECT_TRUE(within(20s, [&] {
        const auto n = ffmpegs_of(runner);
        return n.running == 0 && n.defunct == 0;
    })) << ipc.stderr_text();
    EXPECT_TRUE(ipc.call("close_source", Json{{"sessionId", failing}}.dump()).ok);
    EXPECT_TRUE(within(5s, [&] { return ffmpegs_of(runner).defunct == 0; }));
    EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
