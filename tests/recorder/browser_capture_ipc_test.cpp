// The page's own captures through tarnivell-ipc with the scripted fake camera:
// the bytes arrive as Base64 with the stop or the snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../support/fake_cameras.hpp"
#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"
#include "../support/video_clip.hpp"
#include "util/base64.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Drives a real runner process with a fake camera and plays the part of the page, which makes the
// pictures and video itself and hands them over as Base64. SetUp writes the camera description,
// starts the runner and opens one session, whose id the tests share. A test then sends commands in
// the page's order and compares three views of the result: the command's reply, the stored file
// and the newest entry of the media list. Page and file disagree on purpose in places, so that a
// check shows which of them a value came from.
class BrowserCaptureIpc : public ::testing::Test {
protected:
    // The camera description goes to disk before the runner starts, because the runner's
    // environment names that file. The fatal checks here keep a test body from running without a
    // session.
    void SetUp() override {
        test::write_bench_scope(dir_.path(), 1280, 720);
        ipc_.emplace(std::vector<std::pair<std::string, std::string>>{
            {"TARNIVELL_CAMERA_BACKEND", "fake"}, {"TARNIVELL_FAKE_CAMERAS", dir_ / "cameras.json"}});
        auto opened = ipc_->call("open_uvc_source", R"({"sourceId":"uvc:index:0"})");
        ASSERT_TRUE(opened.ok) << opened.line;
        session_ = opened.value["sessionId"];
    }
    // Ends the runner while its camera folder still exists.
    void TearDown() override { ipc_.reset(); }
    testing::IpcSession::Reply call(const char* cmd, const Json& args) { return ipc_->call(cmd, args.dump()); }

    test::TempDir dir_{"tarnivell-cams"};
    // Optional, so that it can be filled in SetUp once the description is written. It is declared
    // after the folder and so would also be destroyed before it.
    std::optional<testing::IpcSession> ipc_;
    std::string session_;
};

// A refused stop must leave the recording open for another try, while a successful one uses its id
// up. The test walks one id through three refusals, a success and a repeat.
TEST_F(BrowserCaptureIpc, RecordingNeedsItsCaptureAndKeepsItsBucket) {
    auto started = call("start_recording", {{"sessionId", session_}, {"options", Json::object()}});
    ASSERT_TRUE(started.ok) << started.line;
    const std::string id = started.value["recordingId"];

    auto missing = call("stop_recording", {{"recordingId", id}, {"browserCapture", nullptr}});
    EXPECT_EQ(missing.value["message"],
              "A captured browser recording is required before Tarnivell can finalize the recording file.");
    // The first case breaks the video data with a line break inside the Base64. In the second the
    // data is sound ("d2VibQ==" is "webm"), but the poster uses '-' and '_', which belong to the
    // URL-safe alphabet and not to the standard one.
    const Json bad_cases[] = {
        {{"dataBase64", "d2Vi\nbQ=="}, {"mimeType", "video/webm"}, {"durationSec", 4}},
        {{"dataBase64", "d2VibQ=="}, {"mimeType", "video/webm"}, {"durationSec", 4}, {"posterBase64", "a-_b"}},
    };
    // Runs parallel to bad_cases: the same index picks the payload and the name its message must
    // give.
    const char* labels[] = {"recording", "recording poster"};
    for (int i = 0; i < 2; ++i) {
        auto bad = call("stop_recording", {{"recordingId", id}, {"browserCapture", bad_cases[i]}});
        EXPECT_EQ(bad.value["code"], "RECORDING_WRITE_FAILED");
        EXPECT_TRUE(bad.value["message"].get<std::string>().starts_with(
            std::string("Unable to decode the ") + labels[i] + " payload before writing it to disk. Invalid "))
            << bad.line;
    }
    // Three stops have been refused by now, and the recording still counts as running.
    EXPECT_EQ(call("get_recording_status", {{"recordingId", id}}).value, "recording");

    // Unplugged: the page closes the session first, then hands the bytes over.
    ASSERT_TRUE(call("close_source", {{"sessionId", session_}}).ok);
    // The clip lasts about 2 s at 64x48, while the stop below claims 4 s at 640x480. The gap lets
    // the later checks tell a measured value from a claimed one.
    const std::string clip = testing::webm_clip(2.0);
    ASSERT_FALSE(clip.empty());
    auto stopped = call("stop_recording",
                        {{"recordingId", id},
                         {"browserCapture",
                          {{"dataBase64", util::base64_encode(clip)},
                           {"mimeType", "video/webm;codecs=vp8,opus"},
                           {"durationSec", 4},
                           {"width", 640},
                           {"height", 480},
                           {"posterBase64", util::base64_encode(std::string_view("poster"))}}}});
    ASSERT_TRUE(stopped.ok) << stopped.line;
    EXPECT_EQ(stopped.value["finalized"], true);
    // The reply repeats the page's 4 s. The media list, checked below, gives the 2 s measured in
    // the file.
    EXPECT_EQ(stopped.value["durationSec"], 4);
    // The reply names no thumbnail although a poster was sent; the list entry below has one.
    EXPECT_EQ(stopped.value["thumbnailPath"], nullptr);
    const std::string path = stopped.value["path"];
    // The session was closed before this stop, so the folder name must have been kept with the
    // recording.
    EXPECT_TRUE(path.starts_with((ipc_->home() / "Pictures" / "Tarnivell" / "Bench Scope").string())) << path;
    EXPECT_TRUE(path.ends_with(".webm")) << path;

    auto recent = ipc_->call("list_recent_media", R"({"limit":1})");
    ASSERT_TRUE(recent.ok && recent.value.size() == 1);
    EXPECT_EQ(recent.value[0]["path"], path);
    // Listed with what the stored file holds, not what the page said of it.
    const auto stored = testing::probe(path);
    EXPECT_EQ(stored.codec, "vp8");
    EXPECT_EQ(recent.value[0]["width"], 64);
    EXPECT_EQ(recent.value[0]["height"], 48);
    EXPECT_NEAR(recent.value[0]["durationSec"].get<double>(), stored.duration_sec, 0.01);
    EXPECT_NEAR(stored.duration_sec, 2.0, 0.15);
    EXPECT_NE(recent.value[0]["thumbnailPath"], nullptr);
    // Once stored, the id reads as idle, and a second stop is refused as unknown.
    EXPECT_EQ(call("get_recording_status", {{"recordingId", id}}).value, "idle");
    EXPECT_EQ(call("stop_recording", {{"recordingId", id}}).value["message"],
              "The requested recording session does not exist.");
}

// The page's stop may come late (its timers wait while a dialog holds its script):
// the stored copy is cut at the longest length the settings give it at its start.
TEST_F(BrowserCaptureIpc, RecordingIsStoredNoLongerThanItsSettingsAllow) {
    const std::string clip = testing::webm_clip(7.0);
    ASSERT_FALSE(clip.empty());
    // The stored_sec field is the length expected in the file, duration_sec the one expected in
    // the stop's reply. The clip lasts 7 s and the page claims 8: a limit of 5 gives 5 and 5, a
    // limit of 60 gives 7 and 8.
    struct Case {
        Json patch;
        double stored_sec;
        int duration_sec;
    };
    // The second patch keeps a planned length of 5 but switches the workflow off, so it also shows
    // that a disabled plan cuts nothing.
    const Case cases[] = {
        // The timed workflow's planned length ends it.
        {{{"recordingAutomation",
           {{"enabled", true},
            {"startDelaySec", 0},
            {"plannedDurationSec", 5},
            {"namingTemplate", "{date}-{time}-{source}"},
            {"archiveRule", "source"}}}},
         5.0,
         5},
        // The limit of a minute: longer than what was recorded, nothing is cut.
        {{{"maxRecordingDurationSec", 60},
          {"recordingAutomation",
           {{"enabled", false},
            {"startDelaySec", 0},
            {"plannedDurationSec", 5},
            {"namingTemplate", "{date}-{time}-{source}"},
            {"archiveRule", "source"}}}},
         7.0,
         8},
    };
    for (const Case& c : cases) {
        // The patch must come before the start, which is when a recording takes its limit. Both
        // cases share one runner, so the second patch has to switch off what the first one
        // switched on.
        ASSERT_TRUE(call("update_app_settings", {{"patch", c.patch}}).ok);
        auto started = call("start_recording", {{"sessionId", session_}, {"options", Json::object()}});
        ASSERT_TRUE(started.ok) << started.line;
        auto stopped = call("stop_recording",
                            {{"recordingId", started.value["recordingId"]},
                             {"browserCapture",
                              {{"dataBase64", util::base64_encode(clip)},
                               {"mimeType", "video/webm;codecs=vp8"},
                               {"durationSec", 8},
                               {"width", 64},
                               {"height", 48}}}});
        ASSERT_TRUE(stopped.ok) << stopped.line;
        EXPECT_EQ(stopped.value["durationSec"], c.duration_sec) << c.patch.dump();
        const auto stored = testing::probe(stopped.value["path"].get<std::string>());
        EXPECT_NEAR(stored.duration_sec, c.stored_sec, 0.15) << c.patch.dump();
        auto recent = ipc_->call("list_recent_media", R"({"limit":1})");
        ASSERT_TRUE(recent.ok && recent.value.size() == 1);
        EXPECT_NEAR(recent.value[0]["durationSec"].get<double>(), stored.duration_sec, 0.01);
    }
}

// The frame sent is the plain text "frame", which is no image. Storing it unchanged shows that the
// bytes are not decoded or converted on the way.
TEST_F(BrowserCaptureIpc, SnapshotTakesThePagesFrame) {
    auto missing = call("take_snapshot", {{"sessionId", session_}, {"options", Json::object()}});
    EXPECT_EQ(missing.value["message"],
              "A live browser preview frame is required before Tarnivell can save a snapshot.");
    auto snap =
        call("take_snapshot",
             {{"sessionId", session_},
              {"options", {{"format", "PNG"}}},
              {"browserCapture",
               {{"dataBase64", util::base64_encode(std::string_view("frame"))}, {"width", 1280}, {"height", 720}}}});
    ASSERT_TRUE(snap.ok) << snap.line;
    // Asked for as "PNG", answered in lower case.
    EXPECT_EQ(snap.value["format"], "png");
    const std::string path = snap.value["path"];
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "frame");  // stored unchanged
    auto recent = ipc_->call("list_recent_media", R"({"limit":1})");
    EXPECT_EQ(recent.value[0]["path"], path);
    EXPECT_EQ(recent.value[0]["mediaType"], "image");
    // The stored bytes hold no picture size, so 720 cannot have been read from them.
    EXPECT_EQ(recent.value[0]["height"], 720);
    EXPECT_EQ(recent.value[0]["createdAt"], snap.value["savedAt"]);
}

}  // namespace
}  // namespace tarnivell
