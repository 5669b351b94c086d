#include "diagnostics/package.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "../peers/peer_process.hpp"
#include "../support/file_size_limit.hpp"
#include "storage/fs_ops.hpp"
#include "util/version.hpp"

namespace contracts = tarnivell::contracts;
namespace test = tarnivell::test;
using namespace tarnivell::diagnostics;
using json = nlohmann::json;

namespace {

struct Installation {
    test::TempDir dir;
    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path support() const { return home() / ".local/share/Tarnivell"; }
    std::filesystem::path media() const { return home() / "Pictures/Tarnivell"; }

    PackageInputs inputs() const {
        PackageInputs in;
        in.exported_at = "1700000000123";
        in.media_state = {"default_media_dir", media().string(), media().string(), std::nullopt};
        in.support_folder = support();
        return in;
    }
    void write_queue(const std::string& text) const {
        std::filesystem::create_directories(support());
        std::ofstream(support() / "feedback-submissions.jsonl", std::ios::binary) << text;
    }
};

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(DiagnosticPackage, CompatibilitySummary) {
    auto empty = summarize_probes({});
    EXPECT_EQ(empty.summary, "Probed 0 sources (0 successful, 0 failed). Source types: .");
    EXPECT_TRUE(empty.source_type_breakdown.empty());
    EXPECT_TRUE(empty.failure_codes.empty());

    contracts::Capabilities caps;
    caps.resolutions = {"1920x1080", "1280x720"};
    caps.fps_options = {30};
    caps.original_preview_resolution = "1920x1080";
    caps.original_preview_fps = 30;
    auto mixed = summarize_probes({
        CapabilityProbeSnapshot::success("uvc:0", contracts::SourceType::uvc, caps),
        CapabilityProbeSnapshot::failure("rtsp-a", contracts::SourceType::rtsp, "RTSP_TIMEOUT"),
        CapabilityProbeSnapshot::failure("rtsp-b", contracts::SourceType::rtsp, "RTSP_AUTH_FAILED"),
        CapabilityProbeSnapshot::failure("rtsp-c", contracts::SourceType::rtsp, "RTSP_TIMEOUT"),
    });
    EXPECT_EQ(mixed.total_sources, 4u);
    EXPECT_EQ(mixed.successful_probes, 1u);
    EXPECT_EQ(mixed.failed_probes, 3u);
    EXPECT_EQ(mixed.source_type_breakdown, (std::map<std::string, std::size_t>{{"rtsp", 3}, {"uvc", 1}}));
    EXPECT_EQ(mixed.failure_codes, (std::vector<std::string>{"RTSP_AUTH_FAILED(1)", "RTSP_TIMEOUT(2)"}));
    EXPECT_EQ(mixed.summary,
              "Probed 4 sources (1 successful, 3 failed). Source types: rtsp:3, uvc:1. "
              "Failure signals: RTSP_AUTH_FAILED(1), RTSP_TIMEOUT(2).");
}

TEST(DiagnosticPackage, EmptyInstallationDocumentIsExact) {
    Installation inst;
    auto result = write_package(inst.inputs());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    auto expected_path = inst.media() / "Diagnostics" / "tarnivell-diagnostic-1700000000123.json";
    EXPECT_EQ(result->path, expected_path.string());
    EXPECT_EQ(result->saved_at, "1700000000123");
    EXPECT_EQ(result->compatibility_summary, "Probed 0 sources (0 successful, 0 failed). Source types: .");
    EXPECT_EQ(folder_names(inst.media() / "Diagnostics"),
              std::vector<std::string>{"tarnivell-diagnostic-1700000000123.json"});
    // The user hands it on: it gets the mode of any new file, not the state file's owner-only one.
    struct stat written{};
    ASSERT_EQ(::stat(expected_path.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, tarnivell::storage::fs::new_file_mode());
    const char* expected = R"({
  "app": {
    "arch": "x86_64",
    "locale": "system",
    "name": "Tarnivell",
    "platform": "linux",
    "telemetryEnabled": true,
    "version": ")" TARNIVELL_VERSION R"("
  },
  "compatibilityReport": {
    "failedProbes": 0,
    "failureCodes": [],
    "sourceTypeBreakdown": {},
    "successfulProbes": 0,
    "summary": "Probed 0 sources (0 successful, 0 failed). Source types: .",
    "totalSources": 0
  },
  "diagnosticPackageVersion": "r2-free-core.v1",
  "exportedAt": "1700000000123",
  "logs": {
    "feedbackQueue": {
      "entryCount": 0,
      "exists": false,
      "path": "<redacted-path>/feedback-submissions.jsonl",
      "recentEntries": []
    },
    "storageState": {
      "exists": false,
      "path": "<redacted-path>/storage-state.json",
      "sizeBytes": 0
    },
    "supportDirectory": "<redacted-path>/Tarnivell"
  },
  "media": {
    "activePath": "<redacted-path>",
    "defaultPath": "<redacted-path>",
    "directoryMode": "default_media_dir",
    "recentMedia": [],
    "selectedPath": null
  },
  "sources": {
    "capabilityProbes": [],
    "inventory": [],
    "rtspHistory": []
  },
  "supportLinkage": {
    "localFeedbackQueueEntryCount": 0,
    "remoteFeedbackEndpointConfigured": false,
    "reserved": {
      "attachmentIds": [],
      "submissionId": null,
      "supportCaseId": null,
      "syncState": "pending"
    },
    "schemaVersion": "support-linkage.v1"
  }
})";
    EXPECT_EQ(test::read_all(result->path), expected);
}

TEST(DiagnosticPackage, RecordsAreRedactedAndNothingPersonalIsCopied) {
    Installation inst;
    auto in = inst.inputs();
    in.media_state.mode = "user_selected_dir";
    in.media_state.selected_path = (inst.dir.path() / "Captures.backup").string();
    in.media_state.active_path = *in.media_state.selected_path;
    in.recent_media.push_back({"/home/alice/Pictures/Tarnivell/cam/20240101120000.MP4",
                               "video",
                               "1700000000000",
                               "cam",
                               1920,
                               1080,
                               12.0,
                               "/home/alice/Pictures/Tarnivell/cam/20240101120000.poster.jpg"});
    in.recent_media.push_back({"/home/alice/x.jpg",
                               "image",
                               "1",
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::numeric_limits<double>::infinity(),
                               std::nullopt});
    in.rtsp_history.push_back({"rtsp-1",
                               "Bench cam",
                               "rtsp://admin:hunter2@192.168.1.20:554/onvif/stream",
                               contracts::AuthCredentials{"admin", "   "},
                               "2024-01-01T00:00:00Z"});
    in.inventory.push_back({"uvc:0", contracts::SourceType::uvc, "USB Microscope", true, true, true, true});
    in.probes.push_back(CapabilityProbeSnapshot::failure("rtsp-1", contracts::SourceType::rtsp, "RTSP_TIMEOUT"));
    in.remote_feedback_endpoint_configured = true;
    std::filesystem::create_directories(inst.support());
    std::ofstream(inst.support() / "storage-state.json") << "{\"x\":1}";

    auto result = write_package(in);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(result->path.starts_with(*in.media_state.selected_path + "/Diagnostics/"));
    std::string text = test::read_all(result->path);
    for (const char* secret : {"hunter2", "alice", "admin", "poster", inst.dir.path().c_str()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    auto doc = json::parse(text);
    EXPECT_EQ(doc["media"]["activePath"], "<redacted-path>.backup");
    EXPECT_EQ(doc["media"]["selectedPath"], "<redacted-path>.backup");
    EXPECT_EQ(doc["media"]["recentMedia"][0],
              json::parse(R"({"createdAt":"1700000000000","durationSec":12.0,"height":1080,"mediaType":"video",
                              "path":"<redacted-path>.mp4","sourceBucket":"cam","width":1920})"));
    EXPECT_NE(text.find("\"durationSec\": 12.0,"), std::string::npos);
    EXPECT_TRUE(doc["media"]["recentMedia"][1]["durationSec"].is_null());
    EXPECT_EQ(doc["sources"]["rtspHistory"][0],
              json::parse(R"({"auth":{"hasPassword":false,"hasUsername":true},"displayName":"Bench cam",
                "endpointHint":{"hasInlineCredentials":true,"hostType":"ipv4_private","looksLikeOnvif":true,
                                "pathDepth":2,"port":554,"scheme":"rtsp"},
                "lastConnectedAt":"2024-01-01T00:00:00Z",
                "onvifEndpointHint":{"hasInlineCredentials":true,"hostType":"ipv4_private","looksLikeOnvif":true,
                                     "pathDepth":2,"port":554,"scheme":"rtsp"},
                "sourceId":"rtsp-1"})"));
    EXPECT_EQ(doc["sources"]["inventory"][0],
              json::parse(R"({"connected":true,"id":"uvc:0","name":"USB Microscope","supportsPreview":true,
                              "supportsRecording":true,"supportsSnapshot":true,"type":"uvc"})"));
    EXPECT_EQ(doc["sources"]["capabilityProbes"][0],
              json::parse(R"({"errorCode":"RTSP_TIMEOUT","fpsOptionCount":0,"originalPreviewFps":null,
                              "originalPreviewResolution":null,"resolutionCount":0,"sourceId":"rtsp-1",
                              "sourceType":"rtsp","status":"failed"})"));
    EXPECT_EQ(doc["logs"]["storageState"],
              json::parse(R"({"exists":true,"path":"<redacted-path>/storage-state.json","sizeBytes":7})"));
    EXPECT_EQ(doc["supportLinkage"]["remoteFeedbackEndpointConfigured"], true);
}

TEST(DiagnosticPackage, FeedbackQueueSummary) {
    Installation inst;
    std::string queue;
    auto payload = [](int i) {
        return fmt::format(
            R"({{"anonymous_id":"anon-x","app_version":"2.4.6","contact_opt_in":true,"contact_value":"{}","domain":"d{}","feedback_type":"bug","industry":"lab","locale":"system","message":"Über ONVIF {}","platform":"linux","source":"app"}})",
            i % 2 ? "me@x" : "  ",
            i,
            i);
    };
    for (int i = 0; i < 25; ++i) {
        queue += payload(i) + (i % 5 == 0 ? "\r\n" : "\n");
        if (i == 3 || i == 9) queue += "   \n";
        if (i == 4 || i == 10 || i == 20) queue += "not json\n";
    }
    inst.write_queue(queue);
    auto summary = summarize_feedback_queue(inst.support() / "feedback-submissions.jsonl");
    EXPECT_TRUE(summary.exists);
    EXPECT_EQ(summary.entry_count, 28u);
    EXPECT_FALSE(summary.read_error.has_value());
    ASSERT_EQ(summary.recent_entries.size(), 20u);
    EXPECT_EQ(summary.recent_entries.front()["domain"], "d5");
    EXPECT_EQ(summary.recent_entries.back()["domain"], "d24");
    EXPECT_EQ(summary.recent_entries.back(),
              json::parse(R"({"appVersion":"2.4.6","contactOptIn":true,"domain":"d24","feedbackType":"bug",
                              "hasContactValue":false,"industry":"lab","locale":"system","messageLength":13,
                              "onvifMentioned":true,"platform":"linux","source":"app"})"));
    EXPECT_EQ(summary.recent_entries[18]["hasContactValue"], true);

    // Valid JSON of another shape is counted and summarised with fallbacks.
    inst.write_queue("[1,2]\n{\"message\":5,\"contact_opt_in\":\"yes\",\"domain\":null}\n");
    summary = summarize_feedback_queue(inst.support() / "feedback-submissions.jsonl");
    EXPECT_EQ(summary.entry_count, 2u);
    json fallback = json::parse(R"({"appVersion":null,"contactOptIn":false,"domain":null,"feedbackType":null,
        "hasContactValue":false,"industry":null,"locale":null,"messageLength":0,"onvifMentioned":false,
        "platform":null,"source":null})");
    ASSERT_EQ(summary.recent_entries.size(), 2u);
    EXPECT_EQ(summary.recent_entries[0], fallback);
    EXPECT_EQ(summary.recent_entries[1], fallback);

    // Bytes that are not UTF-8 end the reading quietly.
    inst.write_queue(payload(1) + "\n" + payload(2) + "\n{\"domain\":\"\xff\"}\n" + payload(3) + "\n");
    summary = summarize_feedback_queue(inst.support() / "feedback-submissions.jsonl");
    EXPECT_EQ(summary.entry_count, 2u);
    EXPECT_EQ(summary.recent_entries.size(), 2u);
    EXPECT_FALSE(summary.read_error.has_value());
}

TEST(DiagnosticPackage, QueueThatCannotBeOpenedOrIsMissing) {
    Installation inst;
    auto missing = summarize_feedback_queue(inst.support() / "feedback-submissions.jsonl");
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.entry_count, 0u);
    EXPECT_FALSE(missing.read_error.has_value());

    // A socket in the queue's place exists but cannot be opened (also as root).
    std::filesystem::create_directories(inst.support());
    auto socket_path = inst.support() / "feedback-submissions.jsonl";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto blocked = summarize_feedback_queue(socket_path);
    ::close(fd);
    EXPECT_TRUE(blocked.exists);
    EXPECT_EQ(blocked.entry_count, 0u);
    ASSERT_TRUE(blocked.read_error.has_value());
    EXPECT_EQ(*blocked.read_error, "No such device or address");

    auto in = inst.inputs();
    auto doc = build_package(in, summarize_probes({}));
    EXPECT_EQ(doc["logs"]["feedbackQueue"]["readError"], "No such device or address");
}

TEST(DiagnosticPackage, WriteFailuresAreReportedWithoutPathsOrPartialFiles) {
    Installation inst;
    auto in = inst.inputs();
    std::filesystem::create_directories(inst.home());
    std::ofstream(inst.home() / "not-a-folder") << "x";
    in.media_state.active_path = (inst.home() / "not-a-folder").string();
    auto blocked = write_package(in);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().code, "DIAGNOSTIC_EXPORT_FAILED");
    EXPECT_EQ(blocked.error().message, "Unable to prepare the diagnostic export directory. Not a directory");
    EXPECT_TRUE(blocked.error().retryable);

    // A write cut short by the file-size limit leaves neither a partial
    // package nor its temporary file.
    in = inst.inputs();
    std::filesystem::create_directories(inst.media() / "Diagnostics");
    auto cut = [&] {
        test::FileSizeLimit limit(64);
        return write_package(in);
    }();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message, "Unable to write the diagnostic package file. File too large");
    EXPECT_TRUE(folder_names(inst.media() / "Diagnostics").empty());
}
