// export_diagnostic_package through the headless runner.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "../peers/peer_process.hpp"
#include "../support/ipc_session.hpp"

using namespace tarnivell;

TEST(DiagnosticExportIpc, NoCamerasAndNoHistory) {
    tarnivell::testing::IpcSession ipc;
    auto r = ipc.call("export_diagnostic_package");
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_EQ(r.value["compatibilitySummary"], "Probed 0 sources (0 successful, 0 failed). Source types: .");
    std::string saved_at = r.value["savedAt"];
    auto expected = ipc.home() / "Pictures/Tarnivell/Diagnostics" / ("tarnivell-diagnostic-" + saved_at + ".json");
    EXPECT_EQ(r.value["path"], expected.string());
    auto doc = nlohmann::json::parse(test::read_all(expected));
    EXPECT_EQ(doc["logs"]["supportDirectory"], "<redacted-path>/Tarnivell");
    EXPECT_EQ(doc["exportedAt"], saved_at);
    EXPECT_EQ(doc["logs"]["storageState"]["exists"], true);
    EXPECT_EQ(doc["sources"]["inventory"], nlohmann::json::array());
    EXPECT_EQ(doc["sources"]["capabilityProbes"], nlohmann::json::array());
    EXPECT_EQ(doc["compatibilityReport"]["sourceTypeBreakdown"], nlohmann::json::object());
    EXPECT_EQ(test::read_all(expected).find(ipc.home().string()), std::string::npos);
    EXPECT_EQ(ipc.finish(), 0);
}

namespace {

int closed_port() {
    test::HttpReceiver refused("refuse");
    return refused.port();
}

}  // namespace

TEST(DiagnosticExportIpc, ProbesCamerasAndHistoryAndDropsVanishedMedia) {
    test::TempDir dir;
    auto script = dir.path() / "cameras.json";
    std::ofstream(script) << R"({"permission":"granted","devices":[{"name":"Bench Scope","index":0,
        "formats":[{"pixelFormat":"MJPEG","width":1280,"height":720,"fps":[30,15]}],
        "activeFormat":{"pixelFormat":"MJPEG","width":1280,"height":720,"fps":30}}]})";
    // A state folder with one capture that exists and one that vanished.
    auto data = dir.path() / "data";
    std::filesystem::create_directories(data / "Tarnivell");
    auto kept = dir.path() / "kept.jpg";
    std::ofstream(kept) << "jpeg";
    nlohmann::json state = {
        {"anonymousId", "abc"},
        {"recentMedia",
         {{{"path", kept.string()}, {"mediaType", "image"}, {"createdAt", "2"}},
          {{"path", (dir.path() / "gone.mp4").string()}, {"mediaType", "video"}, {"createdAt", "1"}}}}};
    std::ofstream(data / "Tarnivell" / "storage-state.json") << state.dump();

    tarnivell::testing::IpcSession ipc({{"TARNIVELL_CAMERA_BACKEND", "fake"},
                                        {"TARNIVELL_FAKE_CAMERAS", script.string()},
                                        {"XDG_DATA_HOME", data.string()}});
    std::string url = "rtsp://admin:hunter2@127.0.0.1:" + std::to_string(closed_port()) + "/onvif/live";
    ASSERT_TRUE(ipc.call("upsert_rtsp_history",
                         nlohmann::json{{"entry",
                                         {{"sourceId", "rtsp-good"},
                                          {"displayName", "Bench RTSP"},
                                          {"url", url},
                                          {"auth", {{"username", "admin"}, {"password", "   "}}},
                                          {"lastConnectedAt", "2024-05-01T10:00:00Z"}}}}
                             .dump())
                    .ok);
    ASSERT_TRUE(
        ipc.call(
               "upsert_rtsp_history",
               R"({"entry":{"sourceId":"rtsp-bad","displayName":"Not RTSP","url":"http://127.0.0.1:1/x","auth":null,"lastConnectedAt":"2024-05-01T11:00:00Z"}})")
            .ok);

    auto r = ipc.call("export_diagnostic_package");
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_EQ(
        r.value["compatibilitySummary"],
        "Probed 3 sources (2 successful, 1 failed). Source types: rtsp:2, uvc:1. Failure signals: RTSP_TIMEOUT(1).");
    std::string text = test::read_all(r.value["path"].get<std::string>());
    for (const std::string& secret : {std::string("hunter2"), url, dir.path().string(), ipc.home().string()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    auto doc = nlohmann::json::parse(text);
    const auto& probes = doc["sources"]["capabilityProbes"];
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[0]["sourceType"], "uvc");
    EXPECT_EQ(probes[0]["status"], "ok");
    EXPECT_GT(probes[0]["resolutionCount"].get<int>(), 0);
    // Newest history entry first: the failed open, then the probed one.
    EXPECT_EQ(probes[1]["sourceId"], "rtsp-bad");
    EXPECT_EQ(probes[1]["errorCode"], "RTSP_TIMEOUT");
    EXPECT_EQ(probes[2]["sourceId"], "rtsp-good");
    EXPECT_EQ(probes[2]["status"], "ok");
    EXPECT_EQ(doc["sources"]["inventory"][0]["name"], "Bench Scope");
    EXPECT_EQ(doc["sources"]["rtspHistory"][1]["auth"],
              nlohmann::json::parse(R"({"hasPassword":false,"hasUsername":true})"));
    EXPECT_EQ(doc["sources"]["rtspHistory"][1]["endpointHint"]["looksLikeOnvif"], true);
    ASSERT_EQ(doc["media"]["recentMedia"].size(), 1u);
    EXPECT_EQ(doc["media"]["recentMedia"][0]["path"], "<redacted-path>.jpg");
    EXPECT_EQ(ipc.finish(), 0);

    // The vanished capture stays dropped from the stored list.
    auto stored = nlohmann::json::parse(test::read_all(data / "Tarnivell" / "storage-state.json"));
    ASSERT_EQ(stored["recentMedia"].size(), 1u);
    EXPECT_EQ(stored["recentMedia"][0]["path"], kept.string());
}

TEST(DiagnosticExportIpc, FailedCameraListingIsOneProbeRecord) {
    test::TempDir dir;
    auto script = dir.path() / "cameras.json";
    std::ofstream(script) << R"({"permission":"granted","listError":"bus gone","devices":[]})";
    tarnivell::testing::IpcSession ipc(
        {{"TARNIVELL_CAMERA_BACKEND", "fake"}, {"TARNIVELL_FAKE_CAMERAS", script.string()}});
    auto r = ipc.call("export_diagnostic_package");
    ASSERT_TRUE(r.ok) << r.line;
    auto doc = nlohmann::json::parse(test::read_all(r.value["path"].get<std::string>()));
    EXPECT_EQ(doc["sources"]["inventory"], nlohmann::json::array());
    ASSERT_EQ(doc["sources"]["capabilityProbes"].size(), 1u);
    const auto& probe = doc["sources"]["capabilityProbes"][0];
    EXPECT_EQ(probe["sourceId"], "uvc:list");
    EXPECT_EQ(probe["sourceType"], "uvc");
    EXPECT_EQ(probe["status"], "failed");
    EXPECT_TRUE(probe["errorCode"].is_string());
    EXPECT_EQ(ipc.finish(), 0);
}

TEST(DiagnosticExportIpc, MediaFolderThatCannotHoldTheFolderFails) {
    tarnivell::testing::IpcSession ipc;
    ASSERT_TRUE(ipc.call("get_app_settings").ok);  // start-up has made the media folder
    auto media = ipc.home() / "Pictures/Tarnivell";
    std::ofstream(media / "Diagnostics") << "a file in the folder's place";
    auto r = ipc.call("export_diagnostic_package");
    ASSERT_TRUE(r.answered);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, nlohmann::json::parse(R"({"code":"DIAGNOSTIC_EXPORT_FAILED",
        "message":"Unable to prepare the diagnostic export directory. Not a directory","retryable":true})"));
    EXPECT_EQ(ipc.finish(), 0);
}
