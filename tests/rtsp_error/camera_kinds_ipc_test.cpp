// Through tarnivell-ipc against loopback cameras built as real ones are: slow
// (a picture a second, or every two seconds), UDP only, H.265. Each is
// connected, snapshotted, recorded and asked for its capabilities as the page
// does, and what it cannot do is said at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"
#include "platform/process.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

struct CameraCase {
    const char* name;
    testing::RtspTestServer::Options camera;
    // What the whole road must give, or the code every use of the camera fails with.
    std::optional<std::string> refused;
    std::string resolution;  // the capabilities' largest
    std::vector<std::chrono::seconds> recordings;
    // A recording this short may end before the camera's first picture reached it,
    // which it must then say.
    std::chrono::seconds may_hold_nothing_below{0};
    std::string codec_tag;  // of every stored recording
};

void PrintTo(const CameraCase& c, std::ostream* os) {
    *os << c.name;
}

// The first video stream's codec tag and its size ("640,480").
struct StoredVideo {
    std::string codec_tag;
    std::string size;
};

StoredVideo probe_stored(const std::string& path) {
    StoredVideo out;
    auto stream = platform::run({"ffprobe",
                                 "-v",
                                 "error",
                                 "-select_streams",
                                 "v:0",
                                 "-show_entries",
                                 "stream=codec_tag_string,width,height",
                                 "-of",
                                 "csv=p=0",
                                 path});
    if (!stream) return out;
    const std::string line = stream->stdout_bytes.substr(0, stream->stdout_bytes.find('\n'));
    const auto comma = line.find(',');
    out.codec_tag = line.substr(0, comma);
    if (comma != std::string::npos) out.size = line.substr(comma + 1);
    return out;
}

class CameraKinds : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraKinds, WorkOrSayWhatTheyCannotDo) {
    const CameraCase& c = GetParam();
    auto server = testing::RtspTestServer::start(c.camera);
    ASSERT_TRUE(server) << server.error();
    testing::IpcSession ipc;
    auto opened = ipc.call(
        "open_rtsp_source",
        Json{{"url", server->url()}, {"auth", nullptr}, {"sourceId", nullptr}, {"displayName", "Slow Cam"}}.dump());
    ASSERT_TRUE(opened.ok) << opened.line;
    const std::string session = opened.value["sessionId"];
    const std::string by_session = Json{{"sessionId", session}}.dump();

    // The page's connect: one frame of the camera, within the core's own 10 s.
    auto frame = ipc.call("capture_preview_frame", by_session);
    if (c.refused) {
        EXPECT_EQ(frame.value["code"], *c.refused) << frame.line;
        // A recording that cannot open its camera fails at its start.
        auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        EXPECT_FALSE(started.ok) << started.line;
        EXPECT_EQ(started.value["code"], *c.refused) << started.line;
        auto snap = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        EXPECT_EQ(snap.value["code"], *c.refused) << snap.line;
        return;
    }
    ASSERT_TRUE(frame.ok) << frame.line;
    const Json& url = frame.value.is_string() ? frame.value : frame.value["firstFrameDataUrl"];
    EXPECT_TRUE(url.get<std::string>().starts_with("data:image/jpeg;base64,")) << frame.line.substr(0, 200);

    auto caps = ipc.call("get_source_capabilities", by_session);
    ASSERT_TRUE(caps.ok) << caps.line;
    EXPECT_EQ(caps.value["originalPreviewResolution"], c.resolution) << caps.line;

    auto snap = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(snap.ok) << snap.line;
    EXPECT_GT(fs::file_size(snap.value["path"].get<std::string>()), 0u);

    for (const auto length : c.recordings) {
        auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
        ASSERT_TRUE(started.ok) << started.line;
        const std::string id = started.value["recordingId"];
        // The recording's length is what is tested: the user presses Stop this much later.
        std::this_thread::sleep_for(length);
        auto stopped = ipc.call("stop_recording", Json{{"recordingId", id}, {"browserCapture", nullptr}}.dump());
        if (!stopped.ok && length < c.may_hold_nothing_below) {
            EXPECT_EQ(stopped.value["code"], "RECORDING_NO_PICTURE") << length.count() << " s: " << stopped.line;
            continue;
        }
        ASSERT_TRUE(stopped.ok) << length.count() << " s: " << stopped.line;
        const StoredVideo stored = probe_stored(stopped.value["path"]);
        EXPECT_EQ(stored.codec_tag, c.codec_tag) << length.count() << " s";
        EXPECT_EQ(
            stored.size,
            c.resolution.substr(0, c.resolution.find('x')) + "," + c.resolution.substr(c.resolution.find('x') + 1))
            << length.count() << " s";
    }
    EXPECT_TRUE(ipc.call("close_source", by_session).ok);
}

testing::RtspTestServer::Options camera(int fps, int seconds = 1) {
    testing::RtspTestServer::Options o;
    o.size = "640x480";
    o.fps = fps;
    o.fps_seconds = seconds;
    return o;
}

testing::RtspTestServer::Options udp_only() {
    testing::RtspTestServer::Options o;
    o.udp_only = true;
    return o;
}

testing::RtspTestServer::Options h265() {
    testing::RtspTestServer::Options o = camera(15);
    o.codec = "h265";
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraKinds,
    ::testing::Values(CameraCase{"one_fps", camera(1), std::nullopt, "640x480", {4s, 14s}, 5s, "avc1"},
                      CameraCase{"half_fps", camera(1, 2), std::nullopt, "640x480", {4s, 14s}, 5s, "avc1"},
                      CameraCase{"udp_only", udp_only(), "RTSP_TRANSPORT_UNSUPPORTED", "", {}, 0s, ""},
                      CameraCase{"h265", h265(), std::nullopt, "640x480", {3s}, 0s, "hvc1"}),
    [](const ::testing::TestParamInfo<CameraCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnivell
