// End to end through tarnivell-ipc against the loopback RTSP server: the live
// relay, a recording that outlives its session, a PNG snapshot, and a
// recording finished by the application's exit.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../peers/children.hpp"
#include "../peers/http_client.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"
#include "platform/process.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs the runner against a loopback RTSP camera, where ffmpeg children of the runner do the
// capturing instead of the page. The fixture owns the camera server and a temporary folder; each
// test starts its own runner and opens a session through open_session. From there the tests follow
// the preview's HTTP stream, or a recording from its growing file in the data folder to its place
// under Pictures. Tests that need video wait for that file to grow before they go on, since a
// start is answered without proof that a frame was written.
class CaptureIpc : public ::testing::Test {
protected:
    // The server demands a login, so the sessions also exercise the credentials passed in
    // open_session. If it cannot start, the fatal check ends the test before the result is
    // dereferenced.
    void SetUp() override {
        auto s = testing::RtspTestServer::start({.auth = "admin:secret"});
        ASSERT_TRUE(s) << s.error();
        server_.emplace(std::move(*s));
    }
    // Uses EXPECT because a fatal gtest check cannot be used in a function that returns a value.
    // The display name given here becomes the folder and the bucket of what is stored.
    std::string open_session(testing::IpcSession& ipc) {
        auto r = ipc.call("open_rtsp_source",
                          Json{{"url", server_->url()},
                               {"auth", {{"username", "admin"}, {"password", "secret"}}},
                               {"sourceId", nullptr},
                               {"displayName", "Bench Cam"}}
                              .dump());
        EXPECT_TRUE(r.ok) << r.line;
        return r.value["sessionId"].get<std::string>();
    }
    // Points the runner's temporary files at the fixture's folder, where a test can look for
    // leftovers.
    std::vector<std::pair<std::string, std::string>> env() const { return {{"TMPDIR", tmp_.str()}}; }
    // Recordings live in the data folder until they are stored.
    static fs::path recordings(const testing::IpcSession& ipc) {
        return ipc.home() / ".local/share/Tarnivell/unstored-recordings";
    }
    // Waits up to 20 s for the file named by the recording's id to grow. Fixed sleeps come after
    // this, so that they measure recorded time and not ffmpeg's time to connect.
    static bool wait_for_frames(const testing::IpcSession& ipc, const std::string& recording_id) {
        return testing::wait_for_file_growth(recordings(ipc) / (recording_id + ".mp4"), 1, 20s);
    }
    std::optional<testing::RtspTestServer> server_;
    test::TempDir tmp_{"tarnivell-ipc-tmp"};
};

// Asks ffprobe for the codec of the first video stream. The csv option p=0 drops the section name,
// so an H.264 file gives exactly "h264" and a line break. If ffprobe cannot be run the result is
// empty, which fails the caller's comparison.
std::string probe_video(const std::string& path) {
    auto probe = platform::run({"ffprobe",
                                "-v",
                                "error",
                                "-select_streams",
                                "v:0",
                                "-show_entries",
                                "stream=codec_name",
                                "-of",
                                "csv=p=0",
                                path});
    return probe ? probe->stdout_bytes : std::string();
}

TEST_F(CaptureIpc, PreviewRelayServesMultipartJpeg) {
    testing::IpcSession ipc(env());
    const std::string session = open_session(ipc);
    auto handle = ipc.call("start_preview", Json{{"sessionId", session}, {"options", {{"mode", "fit"}}}}.dump());
    ASSERT_TRUE(handle.ok) << handle.line;
    EXPECT_EQ(handle.value["transport"], "mjpeg-stream");
    EXPECT_EQ(handle.value["firstFrameDataUrl"], nullptr);
    const std::string url = handle.value["streamUrl"];
    const std::string prefix = "http://127.0.0.1:";
    const std::string suffix = fmt::format("/rtsp-preview-{}.mjpeg", session);
    ASSERT_TRUE(url.starts_with(prefix) && url.ends_with(suffix)) << url;
    // The port is whatever stands between prefix and suffix. std::stoi stops at the first
    // character that is no digit, so "40123/rtsp-preview-..." gives 40123.
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));

    // Both settings are accepted while the preview runs; after the stop below the same set_mirror
    // command is refused.
    EXPECT_TRUE(ipc.call("set_mirror", Json{{"sessionId", session}, {"enabled", true}}.dump()).ok);
    EXPECT_TRUE(ipc.call("set_preview_mode", Json{{"sessionId", session}, {"mode", "fill"}}.dump()).ok);

    testing::RawClient viewer;
    ASSERT_TRUE(viewer.connect(port));
    viewer.send("GET " + suffix + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // This count has to match the length of the response head exactly, because the next read is
    // expected to begin at the first part's boundary. A header added or changed in the relay means
    // changing it here.
    const std::string head = viewer.read(139, 5s);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    // The longer wait leaves ffmpeg time to deliver its first pictures.
    const std::string body = viewer.read(8192, 12s);
    EXPECT_TRUE(body.starts_with("--ffmpeg\r\nContent-type: image/jpeg\r\n")) << body.substr(0, 60);

    EXPECT_TRUE(ipc.call("stop_preview", Json{{"sessionId", session}}.dump()).ok);
    // A second stop finds no preview and reports an error instead of succeeding quietly.
    EXPECT_EQ(ipc.call("stop_preview", Json{{"sessionId", session}}.dump()).value["code"], "CAMERA_DEVICE_LOST");
    EXPECT_EQ(ipc.call("set_mirror", Json{{"sessionId", session}, {"enabled", false}}.dump()).value["code"],
              "UNSUPPORTED_RESOLUTION");
    // The session is still open and the runner still alive, so the port must have been closed by
    // stop_preview itself.
    EXPECT_TRUE(testing::becomes_refused(port));
}

TEST_F(CaptureIpc, RecordingIsStoredEvenAfterItsSessionClosed) {
    testing::IpcSession ipc(env());
    const std::string session = open_session(ipc);
    auto started =
        ipc.call("start_recording", Json{{"sessionId", session}, {"options", {{"fileNameHint", "x"}}}}.dump());
    ASSERT_TRUE(started.ok) << started.line;
    const std::string id = started.value["recordingId"];
    EXPECT_EQ(ipc.call("get_recording_status", Json{{"recordingId", id}}.dump()).value, "recording");
    ASSERT_TRUE(wait_for_frames(ipc, id));
    // Counted from the first written data, so the stored length can be held to at least 3 s below.
    std::this_thread::sleep_for(3s);
    // The page closes a session on unplug before it stops the recording.
    ASSERT_TRUE(ipc.call("close_source", Json{{"sessionId", session}}.dump()).ok);

    auto stopped = ipc.call("stop_recording", Json{{"recordingId", id}, {"browserCapture", nullptr}}.dump());
    ASSERT_TRUE(stopped.ok) << stopped.line;
    EXPECT_EQ(stopped.value["finalized"], true);
    EXPECT_GE(stopped.value["durationSec"].get<int>(), 3);
    const std::string path = stopped.value["path"];
    // The folder carries the session's display name although the session is already closed.
    EXPECT_TRUE(path.starts_with((ipc.home() / "Pictures" / "Tarnivell" / "Bench Cam").string())) << path;
    EXPECT_TRUE(path.ends_with(".mp4")) << path;
    EXPECT_EQ(probe_video(path), "h264\n");
    EXPECT_EQ(ipc.call("get_recording_status", Json{{"recordingId", id}}.dump()).value, "idle");

    auto recent = ipc.call("list_recent_media", R"({"limit":null})");
    ASSERT_TRUE(recent.ok);
    ASSERT_FALSE(recent.value.empty());
    EXPECT_EQ(recent.value[0]["path"], path);
    EXPECT_EQ(recent.value[0]["mediaType"], "video");
    EXPECT_EQ(recent.value[0]["sourceBucket"], "Bench Cam");
}

// The camera is killed while it is watched and recorded: both ffmpeg children
// end, the viewer's stream ends, the status says the recording failed, its
// stop stores what was recorded with the file's own length, and nothing of
// it is left in the recordings folder at exit.
TEST_F(CaptureIpc, ACameraKilledWhileWatchedAndRecorded) {
    testing::IpcSession ipc(env());
    const std::string session = open_session(ipc);
    auto handle = ipc.call("start_preview", Json{{"sessionId", session}, {"options", {{"mode", "fit"}}}}.dump());
    ASSERT_TRUE(handle.ok) << handle.line;
    testing::RawClient viewer;
    // The viewer connects before the recording starts, so that the relay and the recording are
    // both running when the camera goes.
    EXPECT_EQ(testing::open_relay_stream(viewer, handle.value["streamUrl"], 5s), "HTTP/1.1 200 OK\r\n");
    auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(started.ok) << started.line;
    const std::string id = started.value["recordingId"];
    ASSERT_TRUE(wait_for_frames(ipc, id));
    std::this_thread::sleep_for(2s);

    server_->stop();
    const auto killed_at = std::chrono::steady_clock::now();
    // Ended: not running any more (the runner reaps them at their stops).
    const auto running = [&] {
        int n = 0;
        // An ended child stays in the process table as a zombie, state 'Z', until its parent reaps
        // it. Counting zombies would keep this above zero until the stops.
        for (const auto& c : testing::child_processes(ipc.pid())) n += c.comm == "ffmpeg" && c.state != 'Z' ? 1 : 0;
        return n;
    };
    // A bound with a loaded machine's margin, and a wait that goes on past it.
    while (running() > 0 && std::chrono::steady_clock::now() - killed_at < 60s) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(running(), 0);
    // Children that needed 40 s would pass the check above and fail here, which tells a slow end
    // from none at all.
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 30s);
    // What the relay had already sent must be read off first; the end of the connection shows up
    // behind it.
    viewer.read_to_end(5s);
    EXPECT_TRUE(viewer.peer_closed());
    EXPECT_EQ(ipc.call("get_recording_status", Json{{"recordingId", id}}.dump()).value, "failed");

    auto stopped = ipc.call("stop_recording", Json{{"recordingId", id}, {"browserCapture", nullptr}}.dump());
    ASSERT_TRUE(stopped.ok) << stopped.line;
    const std::string path = stopped.value["path"];
    auto probe = platform::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    ASSERT_TRUE(probe && probe->success());
    // ffprobe prints the seconds followed by a line break, which std::stod ignores.
    const double seconds = std::stod(probe->stdout_bytes);
    // The wait for the children went on after the camera's last frame, so a length taken from the
    // clock at the stop could be far too long. The file's own length is the measure.
    EXPECT_NEAR(stopped.value["durationSec"].get<double>(), seconds, 1.0);
    auto recent = ipc.call("list_recent_media", "{}");
    ASSERT_TRUE(recent.ok && !recent.value.empty());
    EXPECT_NEAR(recent.value[0]["durationSec"].get<double>(), seconds, 1.0);

    // The folders are looked at after the exit, when the runner has finished its cleaning up. The
    // iterator throws on a missing folder, so the recordings folder itself must still exist.
    EXPECT_EQ(ipc.finish(), 0);
    for (const auto& e : fs::directory_iterator(recordings(ipc))) ADD_FAILURE() << "left behind: " << e.path();
    for (const auto& e : fs::directory_iterator(tmp_.path())) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(CaptureIpc, PngSnapshotAndARecordingFinishedAtExit) {
    {
        testing::IpcSession ipc(env());
        const fs::path home = ipc.home();
        const std::string session = open_session(ipc);
        auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        ASSERT_TRUE(started.ok) << started.line;

        // No browserCapture is sent: for an RTSP session the runner takes the frame itself, here
        // while a recording is running.
        auto snap = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", {{"format", "PNG"}}}}.dump());
        ASSERT_TRUE(snap.ok) << snap.line;
        EXPECT_EQ(snap.value["format"], "png");
        const std::string snapshot_path = snap.value["path"];
        EXPECT_TRUE(snapshot_path.ends_with(".png"));
        // The exit can store a video only if there is one, so frames must have been written before
        // finish is called.
        ASSERT_TRUE(wait_for_frames(ipc, started.value["recordingId"]));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(ipc.finish(), 0);  // the runner's exit stops the recording and stores it

        EXPECT_TRUE(fs::exists(snapshot_path));
        int mp4 = 0;
        // Stored files lie in subfolders, hence the recursive walk. It passes over the PNG and
        // must meet exactly one MP4, so a recording lost or stored twice at exit fails.
        for (const auto& e : fs::recursive_directory_iterator(home / "Pictures" / "Tarnivell")) {
            if (e.path().extension() == ".mp4") {
                ++mp4;
                EXPECT_EQ(probe_video(e.path().string()), "h264\n");
            }
        }
        EXPECT_EQ(mp4, 1);
    }
}

}  // namespace
}  // namespace tarnivell
