#include "preview/preview_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "../peers/children.hpp"
#include "../peers/http_client.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/temp_dir.hpp"
#include "util/log.hpp"

namespace tarnivell::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::becomes_refused;
using testing::RawClient;

std::uint16_t port_of(const std::string& stream_url) {
    // http://127.0.0.1:{port}/rtsp-preview-{id}.mjpeg
    auto start = std::string("http://127.0.0.1:").size();
    return static_cast<std::uint16_t>(std::stoi(stream_url.substr(start, stream_url.find('/', start) - start)));
}

contracts::PreviewOptions defaults() {
    return contracts::PreviewOptions{};
}

TEST(RelayProfile, WidthAndRateFromOptions) {
    const std::pair<std::optional<std::string>, std::uint32_t> widths[] = {
        {"1920x1080", 1920},
        {"+1280x720", 1280},
        {" 1280x720 ", 1280},
        {"1280 x 720", 960},
        {"1920X1080", 960},
        {"x720", 960},
        {"0x0", 960},
        {"wide", 960},
        {"4294967296x1", 960},
        {"4294967295x1", 4294967295u},
        {"640", 640},
        {std::nullopt, 960},
    };
    for (const auto& [resolution, width] : widths) {
        contracts::PreviewOptions o;
        o.resolution = resolution;
        EXPECT_EQ(relay_profile(o).width, width) << resolution.value_or("(none)");
    }
    const std::pair<std::optional<std::uint32_t>, std::uint32_t> rates[] = {{std::nullopt, 6}, {0, 1}, {30, 30}};
    for (const auto& [fps, want] : rates) {
        contracts::PreviewOptions o;
        o.fps = fps;
        EXPECT_EQ(relay_profile(o).fps, want);
    }
    EXPECT_EQ(relay_filter({1280, 15}), "fps=15,scale=min(1280\\,iw):-2");
    EXPECT_EQ(relay_filter(relay_profile(defaults())), "fps=6,scale=min(960\\,iw):-2");
    EXPECT_EQ(kRelayStreamHead.size(), 139u);
    EXPECT_EQ(kRelayRefusal.size(), 73u);
    const auto args = relay_ffmpeg_args("ffmpeg", "rtsp://cam/x", "F");
    EXPECT_EQ(args.size(), 27u);  // the program and its 26 arguments
    // Warnings, tagged, and the filters kept at a new picture size: ffmpeg says so.
    EXPECT_EQ(args[4], "level+warning");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 9, args.begin() + 11),
              (std::vector<std::string>{"-reinit_filter", "0"}));
    EXPECT_EQ(args[18], "rtsp://cam/x");
    EXPECT_EQ(args[21], "F");
    EXPECT_EQ(args[26], "pipe:1");
    // The time-out flag goes right before the transport and the input.
    const auto timed = relay_ffmpeg_args("ffmpeg", "rtsp://cam/x", "F", "-timeout");
    ASSERT_EQ(timed.size(), 29u);
    EXPECT_EQ(std::vector<std::string>(timed.begin() + 14, timed.begin() + 20),
              (std::vector<std::string>{"32", "-timeout", "10000000", "-rtsp_transport", "tcp", "-i"}));
    EXPECT_EQ(timed[20], "rtsp://cam/x");
    EXPECT_EQ(timed[28], "pipe:1");
}

TEST(RelayRequest, OnlyAGetIsServedAndItsFirstLineIsLoggedAsUtf8) {
    const struct {
        std::string_view received;
        std::string line;
        bool wants_stream;
    } cases[] = {
        {"GET /rtsp-preview-1.mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /rtsp-preview-1.mjpeg HTTP/1.1", true},
        {"GET / HTTP/1.1\nHost: x\n\n", "GET / HTTP/1.1", true},
        {"GET \xC3( HTTP/1.1\r\n", "GET \xEF\xBF\xBD( HTTP/1.1", true},
        {"GET ", "GET ", true},
        {"GET", "GET", false},
        {"get / HTTP/1.1\r\n", "get / HTTP/1.1", false},
        {"HEAD / HTTP/1.0\r\n\r\n", "HEAD / HTTP/1.0", false},
        {"\r\nGET / HTTP/1.1\r\n", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const RelayRequest request = parse_relay_request(c.received);
        EXPECT_EQ(request.line, c.line) << c.received;
        EXPECT_EQ(request.wants_stream, c.wants_stream) << c.received;
    }
}

// A stand-in for ffmpeg that writes one multipart part and then keeps its
// pipe open (or exits at once), so the relay's own behaviour is seen alone.
class FakeFfmpeg : public ::testing::Test {
protected:
    PreviewService::ToolLookup tool(const std::string& body) {
        // Asked with "-version", it accepts the time-out flag.
        const std::string path = dir_.write_program("ffmpeg-" + std::to_string(counter_++),
                                                    "case \" $* \" in *\" -version \"*) exit 0;; esac\n" + body);
        return [path] { return std::optional<std::string>(path); };
    }
    static constexpr const char* kOnePartThenWait =
        "printf -- '--ffmpeg\\r\\nContent-type: image/jpeg\\r\\nContent-length: 4\\r\\n\\r\\nJPEG\\r\\n'\nexec sleep "
        "60";

    // Long enough that the one part is never taken for a camera that stopped.
    static constexpr std::chrono::milliseconds kNoStall{60'000};

    test::TempDir dir_{"tarnivell-relay"};
    int counter_ = 0;
};

TEST(RelayStall, SevenSecondsOrTenPictureIntervals) {
    const struct {
        std::uint32_t fps;
        std::chrono::milliseconds floor;
        std::chrono::milliseconds want;
    } cases[] = {
        {6, kRelayStallWait, 7000ms},
        {30, kRelayStallWait, 7000ms},
        {1, kRelayStallWait, 10'000ms},
        {0, kRelayStallWait, 10'000ms},
        {6, 300ms, 1666ms},
        {15, 300ms, 666ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relay_stall_wait(RelayProfile{960, c.fps}, c.floor), c.want) << c.fps << " fps";
    }
}

TEST_F(FakeFfmpeg, AStreamThatStopsSendingIsCutOffAfterTheStallWait) {
    log::Capture logs;
    PreviewService service(tool(kOnePartThenWait), kRelayViewerWait, 300ms);
    auto handle = service.start_rtsp_mjpeg_preview("rtsp-9", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(handle);
    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port_of(*handle->stream_url)));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    const std::string part = "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 4\r\n\r\nJPEG\r\n";
    // The picture that came is delivered, then the stream breaks off while ffmpeg still runs.
    EXPECT_EQ(viewer.read_to_end(10s), std::string(kRelayStreamHead) + part);
    EXPECT_TRUE(viewer.peer_reset());
    // Ten pictures' time at the default six a second is more than the 300 ms given.
    EXPECT_NE(logs.text().find("[preview] RTSP MJPEG relay stalled session_id=\"rtsp-9\" bytes=63 ms=1666"),
              std::string::npos)
        << logs.text();
    ASSERT_TRUE(service.stop_preview("rtsp-9"));
}

TEST_F(FakeFfmpeg, APauseShorterThanTheStallWaitGoesOnAsOneStream) {
    log::Capture logs;
    // One picture, a pause (a second viewer joining the camera), two more.
    const std::string part = "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 4\r\n\r\nJPEG\r\n";
    const std::string print =
        "printf -- '--ffmpeg\\r\\nContent-type: image/jpeg\\r\\nContent-length: 4\\r\\n\\r\\nJPEG\\r\\n'\n";
    PreviewService service(tool(print + "sleep 0.5\n" + print + print + "exec sleep 60"), kRelayViewerWait, 300ms);
    auto handle = service.start_rtsp_mjpeg_preview("rtsp-10", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(handle);
    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port_of(*handle->stream_url)));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    // The bound at six pictures a second is 1.666 s: the pause is not a stall.
    EXPECT_EQ(viewer.read_to_end(20s), std::string(kRelayStreamHead) + part + part + part);
    EXPECT_NE(logs.text().find("[preview] RTSP MJPEG relay stalled session_id=\"rtsp-10\" bytes=189 ms=1666"),
              std::string::npos)
        << logs.text();
    ASSERT_TRUE(service.stop_preview("rtsp-10"));
}

TEST_F(FakeFfmpeg, RefusesNonGetThenStreamsToTheFirstGetOnly) {
    PreviewService service(tool(kOnePartThenWait), kRelayViewerWait, kNoStall);
    auto handle = service.start_rtsp_mjpeg_preview("rtsp-1", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(handle) << handle.error().message;
    const auto port = port_of(*handle->stream_url);

    for (std::string_view request : {"HEAD / HTTP/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n", "GE"}) {
        RawClient c;
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.send(request));
        EXPECT_EQ(c.read_to_end(5s), kRelayRefusal) << request;
        EXPECT_TRUE(c.peer_closed());
    }

    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port));
    ASSERT_TRUE(viewer.send("GET /anything HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(viewer.read(kRelayStreamHead.size(), 5s), kRelayStreamHead);
    const std::string part = "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 4\r\n\r\nJPEG\r\n";
    EXPECT_EQ(viewer.read(part.size(), 5s), part);

    // While the first viewer is served a second one gets no answer.
    RawClient second;
    if (second.connect(port)) {
        second.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(second.read(1, 300ms), "");
    }

    ASSERT_TRUE(service.stop_preview("rtsp-1"));
    EXPECT_EQ(viewer.read_to_end(5s), "");
    EXPECT_TRUE(viewer.peer_closed());
    EXPECT_TRUE(becomes_refused(port));
}

TEST_F(FakeFfmpeg, SilentConnectionIsAnsweredAsAnEmptyRequest) {
    log::Capture logs;
    PreviewService service(tool(kOnePartThenWait));
    auto handle = service.start_rtsp_mjpeg_preview("rtsp-2", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(handle);
    RawClient silent;
    ASSERT_TRUE(silent.connect(port_of(*handle->stream_url)));
    EXPECT_EQ(silent.read_to_end(10s), kRelayRefusal);
    EXPECT_NE(logs.text().find("[preview] RTSP MJPEG relay request session_id=\"rtsp-2\" request=\"\""),
              std::string::npos);
    // The relay goes on waiting: the next GET is served.
    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port_of(*handle->stream_url)));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(viewer.read(kRelayStreamHead.size(), 5s), kRelayStreamHead);
}

TEST_F(FakeFfmpeg, ALateViewerGetsTheHeadAndTheEndThenThePortCloses) {
    log::Capture logs;
    // ffmpeg has ended (an unreachable camera) before anybody came to watch.
    PreviewService service(tool("exit 1"), 2s);
    auto late = service.start_rtsp_mjpeg_preview("rtsp-5", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(late);
    ASSERT_TRUE(testing::wait_for_children_to_end("ffmpeg-"));
    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port_of(*late->stream_url)));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(viewer.read_to_end(5s), kRelayStreamHead);
    // Reset, not closed: a viewer tells a stream that broke off from one still running.
    EXPECT_TRUE(viewer.peer_reset());
    EXPECT_TRUE(becomes_refused(port_of(*late->stream_url)));
    EXPECT_NE(logs.text().find("[preview] RTSP MJPEG relay ended session_id=\"rtsp-5\" bytes=0"), std::string::npos);

    // Nobody comes at all: the port closes after the wait, nothing stays open.
    auto unwatched = service.start_rtsp_mjpeg_preview("rtsp-6", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(unwatched);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(becomes_refused(port_of(*unwatched->stream_url), 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_NE(logs.text().find("[preview] RTSP MJPEG relay closed without a viewer session_id=\"rtsp-6\""),
              std::string::npos);
}

TEST_F(FakeFfmpeg, ListenerClosesWithoutViewerOnStopReplaceAndExit) {
    PreviewService service(tool(kOnePartThenWait), kRelayViewerWait, kNoStall);
    auto first = service.start_rtsp_mjpeg_preview("rtsp-3", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(first);
    const auto first_pid = service.relay_child_pid_for_tests("rtsp-3");
    ASSERT_TRUE(first_pid);
    auto second = service.start_rtsp_mjpeg_preview("rtsp-3", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(second);
    EXPECT_NE(first->stream_url, second->stream_url);
    // The first relay's child is killed and reaped by the replacement itself.
    EXPECT_NE(::kill(*first_pid, 0), 0);
    EXPECT_TRUE(service.has_preview("rtsp-3"));
    EXPECT_TRUE(becomes_refused(port_of(*first->stream_url)));  // replaced

    const auto second_pid = service.relay_child_pid_for_tests("rtsp-3");
    ASSERT_TRUE(second_pid);
    EXPECT_NE(*second_pid, *first_pid);
    const pid_t pid = *second_pid;
    ASSERT_TRUE(service.stop_preview("rtsp-3"));
    EXPECT_TRUE(becomes_refused(port_of(*second->stream_url)));  // stopped
    EXPECT_NE(::kill(pid, 0), 0);                                // and reaped

    // ffmpeg exited by itself: the port waits for its viewer until the preview is stopped.
    PreviewService exiting(tool("exit 1"));
    auto gone = exiting.start_rtsp_mjpeg_preview("rtsp-4", "rtsp://cam/x", std::nullopt, defaults());
    ASSERT_TRUE(gone);
    ASSERT_TRUE(testing::wait_for_children_to_end("ffmpeg-"));
    EXPECT_FALSE(becomes_refused(port_of(*gone->stream_url), 200ms));
    ASSERT_TRUE(exiting.stop_preview("rtsp-4"));
    EXPECT_TRUE(becomes_refused(port_of(*gone->stream_url)));
}

TEST_F(FakeFfmpeg, ShutdownKillsAndReapsEveryRelayChild) {
    std::vector<std::uint16_t> ports;
    std::vector<pid_t> pids;
    {
        PreviewService service(tool(kOnePartThenWait), kRelayViewerWait, kNoStall);
        for (const char* id : {"rtsp-a", "rtsp-b"}) {
            auto h = service.start_rtsp_mjpeg_preview(id, "rtsp://cam/x", std::nullopt, defaults());
            ASSERT_TRUE(h);
            ports.push_back(port_of(*h->stream_url));
            pids.push_back(service.relay_child_pid_for_tests(id).value());
        }
        service.shutdown();
        for (const char* id : {"rtsp-a", "rtsp-b"}) EXPECT_FALSE(service.relay_child_pid_for_tests(id)) << id;
        for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "reaped by the shutdown itself";
    }
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0);
    for (auto port : ports) EXPECT_TRUE(becomes_refused(port));
}

TEST(PreviewService, StateOperationsWithoutActivePreview) {
    PreviewService service([] { return std::optional<std::string>{}; });
    auto blank = service.start_rtsp_mjpeg_preview("x", "rtsp://cam", std::nullopt, defaults());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(),
              AppError::make("CAMERA_OPEN_FAILED",
                             "RTSP preview requires ffmpeg, but no local ffmpeg binary was found on this computer."));
    EXPECT_FALSE(service.has_preview("x"));

    EXPECT_EQ(
        service.stop_preview("s").error(),
        AppError::make("CAMERA_DEVICE_LOST", "Cannot stop preview because the preview session no longer exists."));
    EXPECT_EQ(
        service.set_mirror("s", true).error(),
        AppError::make("UNSUPPORTED_RESOLUTION", "Mirror toggles require an active preview session in the scaffold."));
    EXPECT_EQ(service.set_preview_mode("s", contracts::PreviewMode::fill).error(),
              AppError::make("CAMERA_OPEN_FAILED", "Preview mode can only be updated for an active preview session."));

    (void)service.start_first_frame_preview("s", "data:");
    EXPECT_TRUE(service.set_mirror("s", true));
    EXPECT_TRUE(service.set_preview_mode("s", contracts::PreviewMode::fill));
    EXPECT_EQ(service.view_settings_for_tests("s").mirror, true);
    EXPECT_EQ(service.view_settings_for_tests("s").mode, contracts::PreviewMode::fill);
    EXPECT_TRUE(service.stop_preview("s"));
    EXPECT_FALSE(service.view_settings_for_tests("s").mirror || service.view_settings_for_tests("s").mode);
    EXPECT_FALSE(service.stop_preview("s"));
}

// Real ffmpeg against the loopback RTSP server.
// The relay's ffmpeg tags each line with its level and warns too: errors are
// logged as ever (the tag left out), warnings are not, and the first warning of
// a picture that changed its size is told once.
TEST(RelayStderr, LogsErrorsOnlyAndTellsOfASizeChangeOnce) {
    log::Capture logs;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::Fd read_end(fds[0]);
    const std::string said =
        "[swscaler @ 0x1] [swscaler @ 0x2] [warning] deprecated pixel format used\n"
        "[graph 0 input from stream 0:0 @ 0x3] [warning] Changing video frame properties on the fly is not supported\n"
        "    Last message repeated 2 times\n"
        "[graph 0 input from stream 0:0 @ 0x3] [warning] Changing video frame properties on the fly is not supported\n"
        "[tcp @ 0x4] [error] Connection to tcp://127.0.0.1:9 failed: Connection refused\n"
        "[error] rtsp://admin:pw@127.0.0.1:9/x: Connection refused\n"
        "    Last message repeated 1 times\n"
        "a line without a level\n";
    ASSERT_EQ(::write(fds[1], said.data(), said.size()), static_cast<ssize_t>(said.size()));
    ::close(fds[1]);
    int changes = 0;
    log_ffmpeg_stderr(std::move(read_end), "rtsp-5", "rtsp://admin:pw@127.0.0.1:9/x", [&] { ++changes; });
    EXPECT_EQ(changes, 1);
    const std::string text = logs.text();
    EXPECT_EQ(text,
              "[preview] RTSP ffmpeg stderr session_id=\"rtsp-5\" [tcp @ 0x4] Connection to tcp://127.0.0.1:9 failed: "
              "Connection refused\n"
              "[preview] RTSP ffmpeg stderr session_id=\"rtsp-5\" rtsp://***:***@127.0.0.1:9/x: Connection refused\n"
              "[preview] RTSP ffmpeg stderr session_id=\"rtsp-5\"     Last message repeated 1 times\n"
              "[preview] RTSP ffmpeg stderr session_id=\"rtsp-5\" a line without a level\n");
}

TEST(RtspRelay, ServesMultipartJpegFromARealCamera) {
    auto server = testing::RtspTestServer::start({.auth = "admin:secret"});
    ASSERT_TRUE(server) << server.error();
    log::Capture logs;
    PreviewService service;
    contracts::AuthCredentials auth{"admin", "secret"};
    auto handle = service.start_rtsp_mjpeg_preview("rtsp-77", server->url(), auth, defaults());
    ASSERT_TRUE(handle) << handle.error().message;
    EXPECT_EQ(handle->transport, "mjpeg-stream");
    EXPECT_EQ(*handle->stream_url,
              fmt::format("http://127.0.0.1:{}/rtsp-preview-rtsp-77.mjpeg", port_of(*handle->stream_url)));

    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port_of(*handle->stream_url)));
    viewer.send("GET /rtsp-preview-rtsp-77.mjpeg HTTP/1.1\r\n\r\n");
    EXPECT_EQ(viewer.read(kRelayStreamHead.size(), 5s), kRelayStreamHead);
    std::string body = viewer.read(4096, 12s);
    EXPECT_TRUE(body.starts_with("--ffmpeg\r\n")) << body.substr(0, 80);
    EXPECT_NE(body.find("Content-type: image/jpeg"), std::string::npos);
    EXPECT_NE(body.find("\xff\xd8\xff"), std::string::npos);  // a JPEG begins

    // The camera hangs (its connection open, silent): after the relay's bound,
    // before ffmpeg's own longer wait, the viewer sees the stream break off (the
    // upper bound leaves a loaded machine its margin; the read waits past it).
    server->pause();
    const auto frozen_at = std::chrono::steady_clock::now();
    viewer.read_to_end(60s);
    EXPECT_TRUE(viewer.peer_reset());
    const auto silent_for = std::chrono::steady_clock::now() - frozen_at;
    EXPECT_GT(silent_for, 5s);
    EXPECT_LT(silent_for, 30s);
    EXPECT_NE(logs.text().find("[preview] RTSP MJPEG relay stalled session_id=\"rtsp-77\""), std::string::npos)
        << logs.text();
    ASSERT_TRUE(service.stop_preview("rtsp-77"));
}

TEST(RtspRelay, UnreachableCameraEndsTheStreamAndLogsMaskedErrors) {
    log::Capture logs;
    PreviewService service;
    const auto port = testing::refused_loopback_port();
    contracts::AuthCredentials auth{"admin", "hunter 2"};  // white space too
    auto handle =
        service.start_rtsp_mjpeg_preview("rtsp-9", fmt::format("rtsp://127.0.0.1:{}/x", port), auth, defaults());
    ASSERT_TRUE(handle);
    RawClient viewer;
    ASSERT_TRUE(viewer.connect(port_of(*handle->stream_url)));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(viewer.read_to_end(10s), kRelayStreamHead);
    EXPECT_TRUE(viewer.peer_closed());
    // The stderr thread may log a moment after the stream ended, and ffmpeg prints the
    // address's line after the connection's own: wait for the line checked below.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (logs.text().find("rtsp://***:***@127.0.0.1:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const std::string text = logs.text();
    EXPECT_NE(text.find("[preview] RTSP MJPEG relay ended session_id=\"rtsp-9\" bytes=0"), std::string::npos) << text;
    // The start line shows the filter as ffmpeg gets it: one backslash.
    EXPECT_NE(text.find(R"( profile_width=960 profile_fps=6 filter="fps=6,scale=min(960\,iw):-2")"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[preview] RTSP ffmpeg stderr session_id=\"rtsp-9\" "), std::string::npos) << text;
    EXPECT_NE(text.find("rtsp://***:***@127.0.0.1:"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
    ASSERT_TRUE(service.stop_preview("rtsp-9"));
}

}  // namespace
}  // namespace tarnivell::preview
