// What survives the end of the core, through tarnivell-ipc with the loopback
// RTSP server and the scripted fake camera: a runner killed (SIGKILL) in the
// middle of an RTSP recording or of a page recording's hand-over, a runner
// ended by SIGTERM, recordings stopped as soon as they start, and the mode of
// what is stored. Every start of a test uses the same home, as a user's
// next start would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../peers/children.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/fake_cameras.hpp"
#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"
#include "../support/video_clip.hpp"
#include "storage/media_files.hpp"
#include "util/base64.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test::read_all;

// The processes named ffmpeg (anyone's child) whose command line names the port.
int ffmpeg_for_port(std::uint16_t port) {
    const std::string needle = "127.0.0.1:" + std::to_string(port);
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string comm = read_all(entry.path() / "comm");
        if (comm != "ffmpeg\n") continue;
        const std::string cmdline = read_all(entry.path() / "cmdline");
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
        if (cmdline.find(needle) != std::string::npos && state != 'Z') ++n;
    }
    return n;
}

// Open TCP connections of this machine towards the port (an end that is only
// waiting out its close is held by nobody).
int connections_to(std::uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    int n = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = remote.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && inode != "0") ++n;
    }
    return n;
}

// The top-level boxes of an MP4 in order: "ftyp", "moov", "mdat" for a file
// whose index is at the front.
std::vector<std::string> mp4_boxes(const fs::path& path) {
    const std::string bytes = read_all(path);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 8 <= bytes.size() && out.size() < 16) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
        out.push_back(bytes.substr(at + 4, 4));
        if (size < 8) break;
        at += size;
    }
    return out;
}

// The twelve-digit stem a recording started at `recording_id`'s millisecond is named by.
std::string stem_of(const std::string& recording_id) {
    const auto millis = std::stoull(recording_id.substr(std::string("recording-").size()));
    return storage::media_file_stamp_at(std::chrono::system_clock::time_point(std::chrono::milliseconds(millis)));
}

class CrashIpc : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home());
        test::write_bench_scope(root_.path());
    }
    fs::path home() const { return root_.path() / "home"; }
    fs::path recordings() const { return home() / ".local/share/Tarnivell/unstored-recordings"; }
    fs::path media() const { return home() / "Pictures/Tarnivell"; }

    std::unique_ptr<testing::IpcSession> start() {
        return std::make_unique<testing::IpcSession>(std::vector<std::pair<std::string, std::string>>{
            {"HOME", home().string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"TMPDIR", tmp_.str()},
            {"TARNIVELL_CAMERA_BACKEND", "fake"},
            {"TARNIVELL_FAKE_CAMERAS", (root_.path() / "cameras.json").string()}});
    }
    static Json call(testing::IpcSession& ipc, const char* cmd, const Json& args) {
        auto reply = ipc.call(cmd, args.dump());
        EXPECT_TRUE(reply.answered) << cmd;
        return reply.ok ? reply.value : Json{{"error", reply.value}};
    }
    static std::string open_rtsp(testing::IpcSession& ipc, const testing::RtspTestServer& server) {
        const Json session =
            call(ipc,
                 "open_rtsp_source",
                 {{"url", server.url()}, {"auth", nullptr}, {"sourceId", nullptr}, {"displayName", "Bench Cam"}});
        EXPECT_TRUE(session.contains("sessionId")) << session;
        return session.value("sessionId", "");
    }
    static std::string start_recording(testing::IpcSession& ipc, const std::string& session) {
        const Json handle = call(ipc, "start_recording", {{"sessionId", session}, {"options", Json::object()}});
        EXPECT_TRUE(handle.contains("recordingId")) << handle;
        return handle.value("recordingId", "");
    }
    // A page recording with `data` handed over in pieces, as the page does while it records.
    static std::string record_page(testing::IpcSession& ipc, const std::string& data) {
        const Json session = call(ipc, "open_uvc_source", {{"sourceId", "uvc:index:0"}});
        const std::string id = start_recording(ipc, session["sessionId"]);
        for (std::size_t at = 0; at < data.size(); at += 64 * 1024) {
            const std::string piece = data.substr(at, 64 * 1024);
            EXPECT_EQ(call(ipc,
                           "recording:append",
                           {{"recordingId", id},
                            {"offset", at},
                            {"mimeType", "video/webm;codecs=vp8"},
                            {"dataBase64", util::base64_encode(piece)}}),
                      at + piece.size());
        }
        return id;
    }
    // Returns once the recordings an earlier run left are stored: a stop is
    // answered only after the work ahead of it on the recordings' lane.
    static void settle(testing::IpcSession& ipc) {
        const auto reply = ipc.call("stop_recording", R"({"recordingId":"recording-0","browserCapture":null})");
        EXPECT_TRUE(reply.answered);
    }
    // Until ffmpeg's fragmented file holds at least `seconds` of video.
    bool recorded_at_least(const std::string& recording_id, double seconds) {
        const fs::path file = recordings() / (recording_id + ".mp4");
        return testing::within(60s, [&] { return testing::probe(file.string()).duration_sec >= seconds; });
    }

    test::TempDir root_{"tarnivell-crash"};
    test::TempDir tmp_{"tarnivell-crash-tmp"};
};

TEST_F(CrashIpc, AKilledRunnerLeavesNoFfmpegAndItsRtspRecordingIsStoredAtTheNextStart) {
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    std::string id;
    {
        auto ipc = start();
        id = start_recording(*ipc, open_rtsp(*ipc, *server));
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(recorded_at_least(id, 3.0));
        ASSERT_EQ(ffmpeg_for_port(server->port()), 1);
        ASSERT_EQ(::kill(ipc->pid(), SIGKILL), 0);
        // Nothing of the runner keeps the camera: its ffmpeg went with it.
        EXPECT_TRUE(testing::within(5s, [&] { return ffmpeg_for_port(server->port()) == 0; }));
        EXPECT_TRUE(testing::within(5s, [&] { return connections_to(server->port()) == 0; }));
        EXPECT_EQ(ipc->finish(), -1);
    }
    EXPECT_TRUE(fs::exists(recordings() / (id + ".json")));

    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 1u) << recent << ipc->stderr_text();
    const fs::path path = recent[0]["path"].get<std::string>();
    const auto probed = testing::probe(path.string());
    EXPECT_EQ(probed.codec, "h264");
    EXPECT_GE(probed.duration_sec, 2.0);
    EXPECT_NEAR(recent[0]["durationSec"].get<double>(), probed.duration_sec, 0.01);
    EXPECT_EQ(recent[0]["width"], 320);
    EXPECT_EQ(recent[0]["height"], 240);
    EXPECT_EQ(recent[0]["sourceBucket"], "Bench Cam");
    ASSERT_TRUE(recent[0]["thumbnailPath"].is_string());
    EXPECT_GT(fs::file_size(recent[0]["thumbnailPath"].get<std::string>()), 0u);
    // The file a stop makes: named by the recording's start, index at the front.
    EXPECT_EQ(path.parent_path(), media() / "Bench Cam");
    EXPECT_EQ(path.filename(), stem_of(id) + ".mp4");
    const auto boxes = mp4_boxes(path);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "ftyp");
    EXPECT_EQ(boxes[1], "moov");
    EXPECT_NE(ipc->stderr_text().find("[recorder] recording of an earlier run stored recording_id=\"" + id),
              std::string::npos)
        << ipc->stderr_text();
    EXPECT_TRUE(fs::is_empty(recordings()));
}

TEST_F(CrashIpc, APageRecordingHandedOverBeforeAKillIsStoredAtTheNextStart) {
    const std::string clip = testing::webm_clip(3.0, "320x240", "400k", true);
    ASSERT_GT(clip.size(), 64u * 1024);
    std::string id;
    {
        auto ipc = start();
        // All but the page's last moments had arrived.
        id = record_page(*ipc, clip.substr(0, clip.size() - 2000));
        ASSERT_EQ(::kill(ipc->pid(), SIGKILL), 0);
        EXPECT_EQ(ipc->finish(), -1);
    }
    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 1u) << recent << ipc->stderr_text();
    const fs::path path = recent[0]["path"].get<std::string>();
    const auto probed = testing::probe(path.string());
    EXPECT_EQ(probed.codec, "vp8");
    EXPECT_NEAR(probed.duration_sec, 3.0, 0.5);
    EXPECT_NEAR(recent[0]["durationSec"].get<double>(), probed.duration_sec, 0.01);
    EXPECT_EQ(recent[0]["width"], 320);
    EXPECT_EQ(recent[0]["height"], 240);
    EXPECT_EQ(path.filename(), stem_of(id) + ".webm");
    ASSERT_TRUE(recent[0]["thumbnailPath"].is_string());
    EXPECT_EQ(read_all(recent[0]["thumbnailPath"].get<std::string>()).substr(0, 2), "\xFF\xD8");
    EXPECT_TRUE(call(*ipc, "get_media_thumbnail", {{"path", path.string()}, {"size", 64}}).contains("dataUrl"));
    EXPECT_TRUE(fs::is_empty(recordings()));
}

// SIGTERM (logout, shutdown, a test harness) ends the runner as the end of its
// input does: what records is stopped and stored.
TEST_F(CrashIpc, SigtermIsAQuitThatStoresWhatRecords) {
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    const std::string clip = testing::webm_clip(2.0, "320x240", "400k", true);
    {
        auto ipc = start();
        const std::string rtsp = start_recording(*ipc, open_rtsp(*ipc, *server));
        record_page(*ipc, clip);
        ASSERT_TRUE(recorded_at_least(rtsp, 2.0));
        ASSERT_EQ(::kill(ipc->pid(), SIGTERM), 0);
        // Its input stays open: the signal alone ends it.
        EXPECT_TRUE(testing::within(60s, [&] {
            return ipc->stderr_text().find("[shell] quitting on a signal signal=15") != std::string::npos;
        })) << ipc->stderr_text();
        EXPECT_TRUE(testing::within(60s, [&] { return testing::process_ended(ipc->pid()); }));
        EXPECT_EQ(ipc->finish(), 0);
        EXPECT_EQ(ffmpeg_for_port(server->port()), 0);
    }
    EXPECT_TRUE(fs::is_empty(recordings()));
    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 2u) << recent;
    std::set<std::string> codecs;
    for (const auto& item : recent) {
        const auto probed = testing::probe(item["path"].get<std::string>());
        if (probed.codec) codecs.insert(*probed.codec);
        EXPECT_GE(probed.duration_sec, 1.5) << item;
        EXPECT_TRUE(item["thumbnailPath"].is_string()) << item;
    }
    EXPECT_EQ(codecs, (std::set<std::string>{"h264", "vp8"}));
}

// Stopped 0 to 2 s after the start: each either holds video or fails with
// RECORDING_WRITE_FAILED, and nothing without video is ever listed. So is a
// page recording whose data holds no picture.
TEST_F(CrashIpc, ShortRecordingsHoldVideoOrFail) {
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    auto ipc = start();
    const std::string session = open_rtsp(*ipc, *server);
    int stored = 0;
    for (const auto after : {0ms, 500ms, 1000ms, 1500ms, 2000ms}) {
        const std::string id = start_recording(*ipc, session);
        std::this_thread::sleep_for(after);  // the user's press, not a wait for anything
        const Json stopped = call(*ipc, "stop_recording", {{"recordingId", id}, {"browserCapture", nullptr}});
        if (stopped.contains("error")) {
            EXPECT_EQ(stopped["error"]["code"], "RECORDING_WRITE_FAILED") << stopped;
            EXPECT_EQ(call(*ipc, "get_recording_status", {{"recordingId", id}}), "failed");
            continue;
        }
        ++stored;
        const auto probed = testing::probe(stopped["path"].get<std::string>());
        EXPECT_EQ(probed.codec, "h264") << after.count() << " ms";
        EXPECT_GT(probed.duration_sec, 0.0) << after.count() << " ms";
        EXPECT_EQ(stopped["finalized"], true);
    }
    std::cout << "[ info ] " << stored << " of 5 short RTSP recordings held video\n";

    // The page's recorder wrote its header and no picture (cut before the first cluster).
    const std::string clip = testing::webm_clip(1.0);
    const auto cluster = clip.find("\x1F\x43\xB6\x75");
    ASSERT_NE(cluster, std::string::npos);
    const std::string id = record_page(*ipc, clip.substr(0, cluster));
    const Json empty = call(
        *ipc,
        "stop_recording",
        {{"recordingId", id},
         {"browserCapture", {{"dataBase64", ""}, {"mimeType", "video/webm"}, {"durationSec", 1}, {"width", 640}}}});
    EXPECT_EQ(empty["error"]["code"], "RECORDING_WRITE_FAILED") << empty;
    EXPECT_EQ(empty["error"]["message"], "The recording holds no video, so it was not stored.");
    EXPECT_EQ(call(*ipc, "get_recording_status", {{"recordingId", id}}), "failed");

    const Json recent = call(*ipc, "list_recent_media", {{"limit", 20}});
    EXPECT_EQ(recent.size(), static_cast<std::size_t>(stored));
    for (const auto& item : recent) EXPECT_TRUE(testing::probe(item["path"].get<std::string>()).codec) << item;
    EXPECT_EQ(ipc->finish(), 0);
    EXPECT_TRUE(fs::is_empty(recordings()));
}

// Recordings are stored with the mode a snapshot gets under the same umask,
// not the private mode of the file they were recorded into.
TEST_F(CrashIpc, StoredRecordingsHaveTheModeOfSnapshots) {
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    const mode_t previous = ::umask(027);
    auto ipc = start();
    ::umask(previous);
    const std::string rtsp = start_recording(*ipc, open_rtsp(*ipc, *server));
    const Json page_session = call(*ipc, "open_uvc_source", {{"sourceId", "uvc:index:0"}});
    const Json snapshot = call(*ipc,
                               "take_snapshot",
                               {{"sessionId", page_session["sessionId"]},
                                {"options", Json::object()},
                                {"browserCapture", {{"dataBase64", util::base64_encode(std::string_view("jpeg"))}}}});
    ASSERT_TRUE(snapshot.contains("path")) << snapshot;
    const std::string page = record_page(*ipc, testing::webm_clip(1.0));
    const Json page_stored =
        call(*ipc,
             "stop_recording",
             {{"recordingId", page},
              {"browserCapture", {{"dataBase64", ""}, {"mimeType", "video/webm"}, {"durationSec", 1}}}});
    ASSERT_TRUE(recorded_at_least(rtsp, 1.0));
    const Json rtsp_stored = call(*ipc, "stop_recording", {{"recordingId", rtsp}, {"browserCapture", nullptr}});
    ASSERT_TRUE(page_stored.contains("path") && rtsp_stored.contains("path")) << page_stored << rtsp_stored;

    auto mode = [](const std::string& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    const auto snapshot_mode = mode(snapshot["path"]);
    EXPECT_EQ(snapshot_mode, 0640u);
    EXPECT_EQ(mode(page_stored["path"]), snapshot_mode);
    EXPECT_EQ(mode(rtsp_stored["path"]), snapshot_mode);
    ASSERT_TRUE(rtsp_stored["thumbnailPath"].is_string());
    EXPECT_EQ(mode(rtsp_stored["thumbnailPath"]), snapshot_mode);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 3}});
    for (const auto& item : recent) {
        if (item["thumbnailPath"].is_string()) {
            EXPECT_EQ(mode(item["thumbnailPath"]), snapshot_mode) << item;
        }
    }
}

// A runner killed at each moment of an RTSP recording's life, each kill
// followed by a start on the same home (which records the next row): every
// recording file in the media folder is listed once, and nothing is left in
// the recordings folder, whatever the moment.
TEST_F(CrashIpc, EveryStoredRecordingIsListedWhateverMomentTheKillComes) {
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    const struct {
        const char* moment;
        std::chrono::milliseconds recorded;             // after the start, before the stop
        std::optional<std::chrono::milliseconds> stop;  // kill this long after the stop was sent
        bool after_answer = false;                      // kill once the stop was answered
    } rows[] = {
        {"right after the start", 0ms, std::nullopt},
        {"0.5 s in", 500ms, std::nullopt},
        {"5 s in", 5000ms, std::nullopt},
        {"0.3 s after the stop", 2500ms, 300ms},
        {"0.5 s after the stop", 2500ms, 500ms},
        {"0.7 s after the stop", 2500ms, 700ms},
        {"0.9 s after the stop", 2500ms, 900ms},
        {"1.2 s after the stop", 2500ms, 1200ms},
        {"after the stop's answer", 2500ms, std::nullopt, true},
    };
    // Every recording file of the media folder is listed, once; nothing waits.
    auto check = [&](testing::IpcSession& ipc, const char* after) {
        SCOPED_TRACE(after);
        settle(ipc);
        std::multiset<std::string> listed;
        for (const auto& item : call(ipc, "list_recent_media", {{"limit", 100}})) {
            if (item["mediaType"] == "video") listed.insert(item["path"].get<std::string>());
        }
        std::multiset<std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(media(), ec)) {
            if (entry.path().extension() == ".mp4") files.insert(entry.path().string());
        }
        EXPECT_EQ(listed, files) << ipc.stderr_text();
        EXPECT_TRUE(!fs::exists(recordings()) || fs::is_empty(recordings())) << ipc.stderr_text();
        EXPECT_EQ(ipc.stderr_text().find("still not stored"), std::string::npos) << ipc.stderr_text();
    };
    auto ipc = start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        const std::string id = start_recording(*ipc, open_rtsp(*ipc, *server));
        ASSERT_FALSE(id.empty());
        // The moments are the table's input: the kill lands where it lands.
        std::this_thread::sleep_for(row.recorded);
        if (row.after_answer) {
            EXPECT_TRUE(
                call(*ipc, "stop_recording", {{"recordingId", id}, {"browserCapture", nullptr}}).contains("path"));
        } else if (row.stop) {
            ipc->send_line(Json{{"id", 9000}, {"cmd", "stop_recording"}, {"args", {{"recordingId", id}}}}.dump());
            std::this_thread::sleep_for(*row.stop);
        }
        ASSERT_EQ(::kill(ipc->pid(), SIGKILL), 0);
        EXPECT_EQ(ipc->finish(), -1);
        EXPECT_TRUE(testing::within(10s, [&] { return ffmpeg_for_port(server->port()) == 0; }));
        ipc = start();
        check(*ipc, row.moment);
    }
    EXPECT_EQ(ipc->finish(), 0);
    auto last = start();
    check(*last, "the last start");
}

// What a kill between a recording's move into the media folder and its
// listing leaves (its note, the file already moved), and the temporaries of
// writes a kill cut short: the next start lists the file with a poster and
// leaves nothing behind.
TEST_F(CrashIpc, AStartFinishesWhatAKillCutShort) {
    const std::string clip = testing::webm_clip(2.0, "320x240");
    ASSERT_FALSE(clip.empty());
    const fs::path folder = media() / "Bench Scope";
    fs::create_directories(folder);
    fs::create_directories(recordings());
    std::ofstream(folder / "260101120000.webm", std::ios::binary) << clip;
    std::ofstream(recordings() / "recording-1767268800000.json")
        << Json{{"recordingId", "recording-1767268800000"},
                {"sessionId", "uvc-1"},
                {"mediaBucket", "Bench Scope"},
                {"file", "recording-1767268800000.part"},
                {"mimeType", "video/webm"},
                {"durationSec", 2},
                {"madeByPage", true},
                {"startedAt", 1767268800000},
                {"destination", {{"folder", folder.string()}, {"stem", "260101120000"}, {"extension", "webm"}}}}
               .dump();
    const fs::path data = home() / ".local/share/Tarnivell";
    for (const fs::path& stale : {recordings() / ".recording-1767268800000.json.tmp",
                                  recordings() / ".recording-1767268800000.part.rewrite-Ab12Cd",
                                  recordings() / ".recording-1767268800001.mp4.final.mp4",
                                  data / ".storage-state.json.tmp-1234"})
        std::ofstream(stale) << "cut short";

    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 1u) << recent << ipc->stderr_text();
    EXPECT_EQ(recent[0]["path"], (folder / "260101120000.webm").string());
    EXPECT_EQ(recent[0]["mediaType"], "video");
    EXPECT_EQ(recent[0]["width"], 320);
    ASSERT_TRUE(recent[0]["thumbnailPath"].is_string()) << recent;
    EXPECT_GT(fs::file_size(recent[0]["thumbnailPath"].get<std::string>()), 0u);
    EXPECT_TRUE(fs::is_empty(recordings())) << ipc->stderr_text();
    EXPECT_FALSE(fs::exists(data / ".storage-state.json.tmp-1234"));
    EXPECT_EQ(ipc->finish(), 0);

    // Listed once: a later start finds nothing more to do.
    auto next = start();
    EXPECT_EQ(call(*next, "list_recent_media", {{"limit", 10}}).size(), 1u);
}

}  // namespace
}  // namespace tarnivell
