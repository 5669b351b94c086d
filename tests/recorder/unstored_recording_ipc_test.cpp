// Recordings that cannot be stored because the media folder is full, through
// tarnivell-ipc: the page's data handed over while it records, the stop that
// fails and its retry under the same id, and a recording kept over an exit and
// stored at the next start. The media folder is a small tmpfs mounted in a
// mount namespace of this test process (the runner inherits it).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../peers/children.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/fake_cameras.hpp"
#include "../support/ipc_session.hpp"
#include "../support/namespaces.hpp"
#include "../support/temp_dir.hpp"
#include "../support/video_clip.hpp"
#include "util/base64.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test::read_all;

// A recording of the page as its recorder writes it, handed over in more than
// one piece, and small enough that the media folder holds it and its copy
// with the length written in.
std::string page_clip(double seconds) {
    std::string clip = testing::webm_clip(seconds, "320x240", "400k", true);
    EXPECT_GT(clip.size(), 64u * 1024) << "ffmpeg made no clip";
    return clip;
}

class UnstoredRecording : public ::testing::Test {
protected:
    void SetUp() override {
        // A private mount namespace: the tmpfs is seen by this process and its children only.
        // Without the right to make one here (not root), the case runs again as root
        // of a user namespace of its own, where it has that right.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (errno == EPERM && !test::in_test_namespaces()) {
                elsewhere_ = true;
                return;
            }
            GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "mounts cannot be made private: " << std::strerror(errno);
        media_ = root_.path() / "home" / "Pictures" / "Tarnivell";
        fs::create_directories(media_);
        if (::mount("tmpfs", media_.c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0)
            GTEST_SKIP() << "tmpfs cannot be mounted: " << std::strerror(errno);
        mounted_ = true;
        fs::create_directories(media_ / "Bench Scope");
        fs::create_directories(root_.path() / "tmp");
        test::write_bench_scope(root_.path());
    }
    void TearDown() override {
        if (mounted_) ::umount2(media_.c_str(), MNT_DETACH);
    }

    // The same home and data folder for every start, so a second start sees the first one's state.
    std::unique_ptr<testing::IpcSession> start() {
        return std::make_unique<testing::IpcSession>(std::vector<std::pair<std::string, std::string>>{
            {"HOME", (root_.path() / "home").string()},
            {"XDG_DATA_HOME", (root_.path() / "home" / ".local" / "share").string()},
            {"TMPDIR", (root_.path() / "tmp").string()},
            {"TARNIVELL_CAMERA_BACKEND", "fake"},
            {"TARNIVELL_FAKE_CAMERAS", (root_.path() / "cameras.json").string()}});
    }
    // Fills the media folder's file system to the last byte.
    void fill() {
        std::ofstream out(media_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }
    void free_space() { fs::remove(media_ / "filler"); }
    fs::path recordings_folder() const { return root_.path() / "home/.local/share/Tarnivell/unstored-recordings"; }

    // Returns once the recordings an earlier run left are stored (the stop
    // waits behind them on the recordings' lane).
    static void settle(testing::IpcSession& ipc) {
        EXPECT_TRUE(ipc.call("stop_recording", R"({"recordingId":"recording-0","browserCapture":null})").answered);
    }
    static Json call(testing::IpcSession& ipc, const char* cmd, const Json& args) {
        auto reply = ipc.call(cmd, args.dump());
        EXPECT_TRUE(reply.answered) << cmd;
        return reply.ok ? reply.value : Json{{"error", reply.value}};
    }
    // Starts a page recording and hands `data` over in pieces, as the page does while recording.
    static std::string record_page(testing::IpcSession& ipc, const std::string& data) {
        const Json session = call(ipc, "open_uvc_source", {{"sourceId", "uvc:index:0"}});
        const Json handle =
            call(ipc, "start_recording", {{"sessionId", session["sessionId"]}, {"options", Json::object()}});
        const std::string id = handle["recordingId"];
        for (std::size_t at = 0; at < data.size(); at += 64 * 1024) {
            const std::string piece = data.substr(at, 64 * 1024);
            const Json held = call(ipc,
                                   "recording:append",
                                   {{"recordingId", id},
                                    {"offset", at},
                                    {"mimeType", "video/webm"},
                                    {"dataBase64", util::base64_encode(piece)}});
            EXPECT_EQ(held, at + piece.size());
        }
        return id;
    }
    static Json capture(const std::string& tail) {
        return {{"dataBase64", util::base64_encode(tail)},
                {"mimeType", "video/webm"},
                {"durationSec", 3},
                {"width", 640},
                {"height", 480},
                {"posterBase64", util::base64_encode(std::string_view("poster"))}};
    }

    // The case runs in the child made here instead: true when the body is to return at once.
    bool ran_elsewhere() {
        if (elsewhere_) test::rerun_in_namespaces({}, true);
        return elsewhere_;
    }

    test::TempDir root_{"tarnivell-unstored"};
    bool elsewhere_ = false;
    fs::path media_;
    bool mounted_ = false;
};

TEST_F(UnstoredRecording, PageRecordingIsStoredByARetryOnceThereIsSpace) {
    if (ran_elsewhere()) return;
    auto ipc = start();
    const std::string clip = page_clip(3.0);
    const std::string data = clip.substr(0, clip.size() - 100);
    const std::string tail = clip.substr(data.size());
    const std::string id = record_page(*ipc, data);

    // Pieces must continue what the core holds: a repeated or skipped one is refused.
    const Json repeated =
        call(*ipc,
             "recording:append",
             {{"recordingId", id}, {"offset", 0}, {"mimeType", "video/webm"}, {"dataBase64", "AAAA"}});
    EXPECT_EQ(repeated["error"]["message"],
              fmt::format("The recording data does not continue the {} bytes already handed over.", data.size()));

    fill();
    const Json failed = call(*ipc, "stop_recording", {{"recordingId", id}, {"browserCapture", capture(tail)}});
    EXPECT_EQ(failed["error"]["code"], "RECORDING_WRITE_FAILED");
    EXPECT_TRUE(
        failed["error"]["message"].get<std::string>().starts_with("Unable to write the recording file to disk. "))
        << failed;
    EXPECT_EQ(call(*ipc, "get_recording_status", {{"recordingId", id}}), "failed");
    // Nothing partial is left in the media folder.
    EXPECT_TRUE(fs::is_empty(media_ / "Bench Scope"));

    // Still full: the retry (the page sends its capture again) fails the same way, and
    // its tail is not appended twice.
    const Json again = call(*ipc, "stop_recording", {{"recordingId", id}, {"browserCapture", capture(tail)}});
    EXPECT_EQ(again["error"]["code"], "RECORDING_WRITE_FAILED");
    EXPECT_EQ(read_all(recordings_folder() / (id + ".part")), clip);

    free_space();
    const Json stored = call(*ipc, "stop_recording", {{"recordingId", id}, {"browserCapture", nullptr}});
    ASSERT_TRUE(stored.contains("path")) << stored;
    const std::string path = stored["path"];
    EXPECT_NEAR(testing::probe(path).duration_sec, 3.0, 0.15);
    EXPECT_EQ(stored["durationSec"], 3);
    EXPECT_EQ(stored["thumbnailPath"], nullptr);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 1}});
    EXPECT_EQ(recent[0]["path"], path);
    EXPECT_EQ(recent[0]["width"], 320);
    EXPECT_EQ(read_all(recent[0]["thumbnailPath"].get<std::string>()), "poster");
    EXPECT_EQ(call(*ipc, "get_recording_status", {{"recordingId", id}}), "idle");
    EXPECT_EQ(call(*ipc, "stop_recording", {{"recordingId", id}})["error"]["message"],
              "The requested recording session does not exist.");
}

// A folder nothing can be written to: the recording is refused at its start
// (not at its stop, after the user recorded for nothing) and the snapshot names
// the folder's reason, whoever runs it (root writes through a folder's mode,
// never through a read-only mount).
TEST_F(UnstoredRecording, ReadOnlyFolderRefusesRecordingAtItsStartAndSaysWhy) {
    if (ran_elsewhere()) return;
    ASSERT_EQ(::mount(nullptr, media_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    auto ipc = start();
    const Json session = call(*ipc, "open_uvc_source", {{"sourceId", "uvc:index:0"}});
    const Json refused =
        call(*ipc, "start_recording", {{"sessionId", session["sessionId"]}, {"options", Json::object()}});
    EXPECT_EQ(refused["error"]["code"], "RECORDING_START_FAILED") << refused;
    EXPECT_EQ(refused["error"]["message"], "The media folder cannot be written. Read-only file system (os error 30)");
    const Json snap = call(*ipc,
                           "take_snapshot",
                           {{"sessionId", session["sessionId"]},
                            {"options", Json::object()},
                            {"browserCapture", {{"dataBase64", util::base64_encode(std::string_view("frame"))}}}});
    EXPECT_NE(snap["error"]["message"].get<std::string>().find("(os error 30)"), std::string::npos) << snap;
    EXPECT_TRUE(fs::is_empty(media_ / "Bench Scope"));

    // Writable again: the same session records.
    ASSERT_EQ(::mount(nullptr, media_.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
    const Json handle =
        call(*ipc, "start_recording", {{"sessionId", session["sessionId"]}, {"options", Json::object()}});
    EXPECT_TRUE(handle.contains("recordingId")) << handle;
    EXPECT_TRUE(fs::is_empty(media_ / "Bench Scope"));  // the check leaves nothing behind
}

TEST_F(UnstoredRecording, RecordingNotStoredAtExitIsKeptAndStoredAtTheNextStart) {
    if (ran_elsewhere()) return;
    const std::string clip = page_clip(3.0);
    const std::string data = clip.substr(0, clip.size() - 100);
    const std::string never_stopped = page_clip(2.0);
    std::string id;
    {
        auto ipc = start();
        id = record_page(*ipc, data);
        fill();
        const Json failed =
            call(*ipc, "stop_recording", {{"recordingId", id}, {"browserCapture", capture(clip.substr(data.size()))}});
        EXPECT_EQ(failed["error"]["code"], "RECORDING_WRITE_FAILED");
        // A second page recording the page never stopped (the window closed while recording).
        record_page(*ipc, never_stopped);
        EXPECT_EQ(ipc->finish(), 0);
        const std::string log = ipc->stderr_text();
        EXPECT_NE(log.find("[recorder] recording not stored, kept for the next start recording_id=\"" + id),
                  std::string::npos)
            << log;
    }
    // The only copies are in the data folder, with a note each; nothing in the temporary folder.
    const fs::path kept = recordings_folder() / (id + ".part");
    EXPECT_EQ(read_all(kept), clip);
    EXPECT_TRUE(fs::exists(recordings_folder() / (id + ".json")));
    EXPECT_TRUE(fs::is_empty(root_.path() / "tmp"));

    {
        // Still full at the next start: kept, and said again.
        auto ipc = start();
        settle(*ipc);
        EXPECT_EQ(call(*ipc, "list_recent_media", {{"limit", 10}}).size(), 0u);
        EXPECT_EQ(ipc->finish(), 0);
        EXPECT_NE(ipc->stderr_text().find("[recorder] recording still not stored, kept for the next start"),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(kept));
    }

    free_space();
    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 2u) << recent;
    std::vector<long> lengths;
    for (const auto& item : recent) {
        EXPECT_EQ(item["mediaType"], "video");
        EXPECT_EQ(item["sourceBucket"], "Bench Scope");
        // Each a full gallery item: the file's own size and length, and a poster.
        const auto probed = testing::probe(item["path"].get<std::string>());
        EXPECT_EQ(probed.codec, "vp8");
        EXPECT_EQ(item["width"], 320);
        EXPECT_EQ(item["height"], 240);
        EXPECT_NEAR(item["durationSec"].get<double>(), probed.duration_sec, 0.01);
        lengths.push_back(std::lround(probed.duration_sec));
        ASSERT_TRUE(item["thumbnailPath"].is_string()) << item;
        EXPECT_GT(fs::file_size(item["thumbnailPath"].get<std::string>()), 0u);
    }
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, (std::vector<long>{2, 3}));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::is_empty(recordings_folder()));
}

TEST_F(UnstoredRecording, RtspRecordingIsStoredByARetryOnceThereIsSpace) {
    if (ran_elsewhere()) return;
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    auto ipc = start();
    const Json session =
        call(*ipc,
             "open_rtsp_source",
             {{"url", server->url()}, {"auth", nullptr}, {"sourceId", nullptr}, {"displayName", "Bench Scope"}});
    ASSERT_TRUE(session.contains("sessionId")) << session;
    const Json handle =
        call(*ipc, "start_recording", {{"sessionId", session["sessionId"]}, {"options", Json::object()}});
    ASSERT_TRUE(handle.contains("recordingId")) << handle;
    const std::string id = handle["recordingId"];
    // Until ffmpeg has written some video into its file.
    ASSERT_TRUE(testing::wait_for_file_growth(recordings_folder() / (id + ".mp4"), 20 * 1024, 30s));
    fill();
    const Json failed = call(*ipc, "stop_recording", {{"recordingId", id}});
    EXPECT_EQ(failed["error"]["code"], "RECORDING_WRITE_FAILED") << failed;
    EXPECT_TRUE(
        failed["error"]["message"].get<std::string>().starts_with("Unable to finalize the RTSP recording file. "))
        << failed;

    free_space();
    const Json stored = call(*ipc, "stop_recording", {{"recordingId", id}});
    ASSERT_TRUE(stored.contains("path")) << stored;
    EXPECT_GT(fs::file_size(stored["path"].get<std::string>()), 0u);
    EXPECT_EQ(call(*ipc, "list_recent_media", {{"limit", 1}})[0]["path"], stored["path"]);
    EXPECT_EQ(call(*ipc, "get_recording_status", {{"recordingId", id}}), "idle");
}

// A full data folder: the stop's final copy, which ffmpeg writes beside the
// recording, fails naming the disk's state in the system's words, and the
// recording stays for a retry.
TEST_F(UnstoredRecording, AFinalCopyThatFindsTheDiskFullSaysSo) {
    if (ran_elsewhere()) return;
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    const fs::path recordings = recordings_folder();
    fs::create_directories(recordings);
    ASSERT_EQ(::mount("tmpfs", recordings.c_str(), "tmpfs", 0, "size=2m,mode=0700"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{recordings};
    auto ipc = start();
    const Json session =
        call(*ipc,
             "open_rtsp_source",
             {{"url", server->url()}, {"auth", nullptr}, {"sourceId", nullptr}, {"displayName", "Bench Scope"}});
    ASSERT_TRUE(session.contains("sessionId")) << session;
    const Json handle =
        call(*ipc, "start_recording", {{"sessionId", session["sessionId"]}, {"options", Json::object()}});
    ASSERT_TRUE(handle.contains("recordingId")) << handle;
    const std::string id = handle["recordingId"];
    ASSERT_TRUE(testing::wait_for_file_growth(recordings / (id + ".mp4"), 20 * 1024, 30s));
    {
        std::ofstream out(recordings / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }
    const Json failed = call(*ipc, "stop_recording", {{"recordingId", id}});
    EXPECT_EQ(failed["error"]["code"], "RECORDING_WRITE_FAILED") << failed;
    EXPECT_EQ(failed["error"]["message"],
              "Unable to finalize the RTSP recording file. No space left on device (os error 28)")
        << failed;

    fs::remove(recordings / "filler");
    const Json stored = call(*ipc, "stop_recording", {{"recordingId", id}});
    ASSERT_TRUE(stored.contains("path")) << stored;
    EXPECT_TRUE(testing::probe(stored["path"].get<std::string>()).codec) << stored;
}

// A small tmpfs at `at` (a folder made for it), filled to the last byte by fill_up().
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    SmallDisk(fs::path folder, const char* options) : at(std::move(folder)) {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    void fill_up() const {
        std::ofstream out(at / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }
    void free_up() const { fs::remove(at / "filler"); }
};

// The state file cannot be saved: the snapshot is not answered as a success,
// and the answer says its file is in the media folder.
TEST_F(UnstoredRecording, ASnapshotThatCannotBeListedIsAFailure) {
    if (ran_elsewhere()) return;
    const SmallDisk data(root_.path() / "home/.local/share/Tarnivell", "size=256k,mode=0700");
    ASSERT_TRUE(data.mounted) << std::strerror(errno);
    auto ipc = start();
    const Json session = call(*ipc, "open_uvc_source", {{"sourceId", "uvc:index:0"}});
    ASSERT_TRUE(session.contains("sessionId")) << session;
    data.fill_up();
    const Json frame = {{"dataBase64", util::base64_encode(std::string_view("frame"))}, {"width", 64}, {"height", 48}};
    const Json failed =
        call(*ipc,
             "take_snapshot",
             {{"sessionId", session["sessionId"]}, {"options", Json::object()}, {"browserCapture", frame}});
    ASSERT_TRUE(failed.contains("error")) << failed;
    EXPECT_EQ(failed["error"]["message"],
              "The snapshot is in the media folder, but the list of recent media could not be saved. Unable to "
              "persist local storage state. No space left on device (os error 28)")
        << failed;

    // Once there is room again the next save carries it: nothing is lost.
    data.free_up();
    const Json next =
        call(*ipc,
             "take_snapshot",
             {{"sessionId", session["sessionId"]}, {"options", Json::object()}, {"browserCapture", frame}});
    ASSERT_TRUE(next.contains("path")) << next;
    EXPECT_EQ(ipc->finish(), 0);
    auto again = start();
    EXPECT_EQ(call(*again, "list_recent_media", {{"limit", 10}}).size(), 2u);
}

// A snapshot the full data disk kept from the list is noted there all the same
// (the note's name alone holds its path), and the first start with room lists it.
TEST_F(UnstoredRecording, ASnapshotThatCannotBeListedIsListedAtTheNextStartWithRoom) {
    if (ran_elsewhere()) return;
    const SmallDisk data(root_.path() / "home/.local/share/Tarnivell", "size=256k,mode=0700");
    ASSERT_TRUE(data.mounted) << std::strerror(errno);
    const fs::path notes = data.at / "unlisted-snapshots";
    auto ipc = start();
    const Json session = call(*ipc, "open_uvc_source", {{"sourceId", "uvc:index:0"}});
    ASSERT_TRUE(session.contains("sessionId")) << session;
    data.fill_up();
    const Json frame = {{"dataBase64", util::base64_encode(std::string_view("frame"))}, {"width", 64}, {"height", 48}};
    const Json failed =
        call(*ipc,
             "take_snapshot",
             {{"sessionId", session["sessionId"]}, {"options", Json::object()}, {"browserCapture", frame}});
    ASSERT_TRUE(failed.contains("error")) << failed << ipc->stderr_text();
    std::vector<fs::path> noted;
    for (const auto& entry : fs::directory_iterator(notes)) noted.push_back(entry.path());
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(ipc->finish(), 0);

    // Still full: a start lists nothing new and keeps the note.
    {
        auto full = start();
        EXPECT_EQ(call(*full, "list_recent_media", {{"limit", 10}}).size(), 1u);
        EXPECT_EQ(full->finish(), 0);
    }
    EXPECT_TRUE(fs::exists(noted[0]));

    data.free_up();
    auto again = start();
    const Json listed = call(*again, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(listed.size(), 1u) << listed;
    const std::string path = listed[0]["path"];
    EXPECT_EQ(read_all(path), "frame");
    EXPECT_EQ(listed[0]["mediaType"], "image");
    EXPECT_EQ(listed[0]["sourceBucket"], "Bench Scope");
    EXPECT_EQ(again->finish(), 0);
    EXPECT_TRUE(fs::is_empty(notes));
    // Listed once: the next start finds no note and the same list.
    auto third = start();
    EXPECT_EQ(call(*third, "list_recent_media", {{"limit", 10}}), listed);
}

// Files in the recordings folder that no note names (a poster a kill left after
// its recording was stored) go at the first start; a note's own files stay until
// their recording is stored.
TEST_F(UnstoredRecording, AStartRemovesWhatNoNoteNamesAndKeepsANotesFiles) {
    if (ran_elsewhere()) return;
    const fs::path folder = recordings_folder();
    fs::create_directories(folder);
    // A note whose file the media folder cannot take yet (full): it and its files stay.
    const std::string clip = page_clip(2.0);
    std::ofstream(folder / "recording-7.part", std::ios::binary) << clip;
    std::ofstream(folder / "recording-7.poster.jpg", std::ios::binary) << "poster";
    std::ofstream(folder / "recording-7.json") << Json{{"recordingId", "recording-7"},
                                                       {"sessionId", "s"},
                                                       {"mediaBucket", "Bench Scope"},
                                                       {"file", "recording-7.part"},
                                                       {"poster", "recording-7.poster.jpg"},
                                                       {"madeByPage", true},
                                                       {"mimeType", "video/webm"},
                                                       {"durationSec", 2},
                                                       {"startedAt", 1700000000000LL}}
                                                      .dump();
    // What nothing names: a poster of a stored recording, a stray part, any file.
    for (const char* stray : {"recording-3.poster.jpg", "recording-4.part", "notes.txt"}) {
        std::ofstream(folder / stray) << "stray";
    }
    // A note that cannot be read keeps the files of its name.
    std::ofstream(folder / "recording-9.json") << "{";
    std::ofstream(folder / "recording-9.part") << "kept";
    fill();

    {
        auto ipc = start();
        settle(*ipc);
        EXPECT_EQ(ipc->finish(), 0);
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(
        left,
        (std::set<std::string>{
            "recording-7.json", "recording-7.part", "recording-7.poster.jpg", "recording-9.json", "recording-9.part"}));

    free_space();
    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 1u) << recent;
    EXPECT_EQ(ipc->finish(), 0);
    left.clear();
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"recording-9.json", "recording-9.part"}));
}

// The recording's own ffmpeg meets the full disk: the stop answers it in the
// words of every other write failure, with no path, and what was recorded is
// stored by the next start once there is room.
TEST_F(UnstoredRecording, ARecordingThatMeetsAFullDiskSaysSoPlainly) {
    if (ran_elsewhere()) return;
    auto server = testing::RtspTestServer::start();
    ASSERT_TRUE(server) << server.error();
    // Only the recordings folder is small here: the media folder takes what was recorded.
    ASSERT_EQ(::umount2(media_.c_str(), MNT_DETACH), 0);
    mounted_ = false;
    const SmallDisk recordings(recordings_folder(), "size=2m,mode=0700");
    ASSERT_TRUE(recordings.mounted) << std::strerror(errno);
    std::string id;
    {
        auto ipc = start();
        const Json session =
            call(*ipc,
                 "open_rtsp_source",
                 {{"url", server->url()}, {"auth", nullptr}, {"sourceId", nullptr}, {"displayName", "Bench Scope"}});
        ASSERT_TRUE(session.contains("sessionId")) << session;
        id = call(*ipc, "start_recording", {{"sessionId", session["sessionId"]}, {"options", Json::object()}})
                 .value("recordingId", "");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(testing::wait_for_file_growth(recordings.at / (id + ".mp4"), 20 * 1024, 30s));
        recordings.fill_up();
        // ffmpeg ends by itself once it cannot write.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (call(*ipc, "get_recording_status", {{"recordingId", id}}) != "failed" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        const Json failed = call(*ipc, "stop_recording", {{"recordingId", id}});
        EXPECT_EQ(failed["error"]["code"], "RECORDING_WRITE_FAILED") << failed;
        EXPECT_EQ(failed["error"]["message"],
                  "Unable to write the recording file to disk. No space left on device (os error 28)")
            << failed;
        EXPECT_EQ(ipc->finish(), 0);
    }
    recordings.free_up();
    auto ipc = start();
    settle(*ipc);
    const Json recent = call(*ipc, "list_recent_media", {{"limit", 10}});
    ASSERT_EQ(recent.size(), 1u) << recent << ipc->stderr_text();
    EXPECT_TRUE(testing::probe(recent[0]["path"].get<std::string>()).codec);
    EXPECT_TRUE(fs::is_empty(recordings.at));
}

}  // namespace
}  // namespace tarnivell
