// A stored recording survives a crash of the machine: through tarnivell-ipc
// under strace, the final copy of an RTSP recording and the indexed copy of a
// page recording are flushed before their renames, the folders after them, and
// only then does the recording's note go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../peers/children.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/fake_cameras.hpp"
#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"
#include "../support/video_clip.hpp"
#include "platform/process.hpp"
#include "util/base64.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line at or after `from` holding every one of `parts`; npos when none does.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from,
                      std::initializer_list<std::string_view> parts) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const auto part : parts) all = all && lines[i].find(part) != std::string::npos;
        if (all) return i;
    }
    return std::string::npos;
}

std::string dump(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const auto& line : lines) {
        if (line.find("ffmpeg") == std::string::npos || line.find("Tarnivell") != std::string::npos)
            out << line << "\n";
    }
    return out.str();
}

TEST(DurableStore, RecordingsAreFlushedBeforeTheirRenamesAndTheirNotesGoLast) {
    if (auto traced = platform::run({"strace", "-qq", "-e", "trace=none", "true"}); !traced || !traced->success()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    auto server = testing::RtspTestServer::start({});
    ASSERT_TRUE(server) << server.error();
    test::TempDir root("tarnivell-durable");
    const fs::path trace = root.path() / "trace";
    const fs::path cameras = test::write_bench_scope(root.path());
    fs::create_directories(root.path() / "tmp");
    testing::IpcSession ipc({{"TMPDIR", (root.path() / "tmp").string()},
                             {"TARNIVELL_CAMERA_BACKEND", "fake"},
                             {"TARNIVELL_FAKE_CAMERAS", cameras.string()}},
                            std::nullopt,
                            {"strace",
                             "-f",
                             "-y",
                             "-qq",
                             "-e",
                             "signal=none",
                             "-o",
                             trace.string(),
                             "-e",
                             "trace=fsync,fdatasync,rename,renameat2,unlink,unlinkat"});
    const fs::path notes = ipc.home() / ".local/share/Tarnivell/unstored-recordings";

    // An RTSP recording: its final copy replaces the recorded file.
    auto opened = ipc.call("open_rtsp_source", Json{{"url", server->url()}, {"displayName", "Bench Cam"}}.dump());
    ASSERT_TRUE(opened.ok) << opened.line;
    auto started =
        ipc.call("start_recording", Json{{"sessionId", opened.value["sessionId"]}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(started.ok) << started.line;
    const std::string rtsp_id = started.value["recordingId"];
    ASSERT_TRUE(testing::wait_for_file_growth(notes / (rtsp_id + ".mp4"), 20 * 1024, 30s));
    auto stopped = ipc.call("stop_recording", Json{{"recordingId", rtsp_id}, {"browserCapture", nullptr}}.dump(), 60s);
    ASSERT_TRUE(stopped.ok) << stopped.line;
    const std::string rtsp_path = stopped.value["path"];

    // A page recording: its copy with an index is what is moved in.
    auto session = ipc.call("open_uvc_source", Json{{"sourceId", "uvc:index:0"}}.dump());
    ASSERT_TRUE(session.ok) << session.line;
    auto page = ipc.call("start_recording",
                         Json{{"sessionId", session.value["sessionId"]}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(page.ok) << page.line;
    const std::string page_id = page.value["recordingId"];
    const std::string clip = testing::webm_clip(2.0);
    auto held = ipc.call("recording:append",
                         Json{{"recordingId", page_id},
                              {"offset", 0},
                              {"mimeType", "video/webm"},
                              {"dataBase64", util::base64_encode(clip)}}
                             .dump());
    ASSERT_TRUE(held.ok) << held.line;
    auto page_stopped =
        ipc.call("stop_recording",
                 Json{{"recordingId", page_id},
                      {"browserCapture", {{"dataBase64", ""}, {"mimeType", "video/webm"}, {"durationSec", 2}}}}
                     .dump(),
                 60s);
    ASSERT_TRUE(page_stopped.ok) << page_stopped.line;
    const std::string page_path = page_stopped.value["path"];
    EXPECT_EQ(ipc.finish(), 0);

    const auto lines = lines_of(trace);
    const std::string bucket = fs::path(rtsp_path).parent_path().string();
    const std::string rtsp_note = (notes / (rtsp_id + ".json")).string();
    // RTSP: the final copy flushed, renamed over the recording, the folder flushed;
    // the file flushed again, moved in, the media folder flushed; then the note goes.
    const std::size_t copy_flushed = find_line(lines, 0, {"fsync(", ".final.mp4>"});
    const std::size_t copy_renamed =
        find_line(lines, copy_flushed, {"rename(", ".final.mp4\", \"" + notes.string() + "/"});
    const std::size_t notes_flushed = find_line(lines, copy_renamed, {"fsync(", "<" + notes.string() + ">"});
    const std::size_t file_flushed = find_line(lines, notes_flushed, {"fsync(", rtsp_id + ".mp4>"});
    const std::size_t moved_in = find_line(lines, file_flushed, {"renameat2(", "\"" + rtsp_path + "\""});
    const std::size_t bucket_flushed = find_line(lines, moved_in, {"fsync(", "<" + bucket + ">"});
    const std::size_t note_gone = find_line(lines, bucket_flushed, {"unlink", rtsp_note});
    EXPECT_NE(note_gone, std::string::npos) << dump(lines);

    // The page's recording: its indexed copy flushed before it is moved in, the
    // media folder after, and the note last.
    const std::size_t indexed_flushed = find_line(lines, note_gone, {"fsync(", page_id + ".part.rewrite-"});
    const std::size_t page_moved = find_line(lines, indexed_flushed, {"renameat2(", "\"" + page_path + "\""});
    const std::string page_folder = fs::path(page_path).parent_path().string();
    const std::size_t page_bucket = find_line(lines, page_moved, {"fsync(", "<" + page_folder + ">"});
    const std::size_t page_note = find_line(lines, page_bucket, {"unlink", (notes / (page_id + ".json")).string()});
    EXPECT_NE(page_note, std::string::npos) << dump(lines);
}

}  // namespace
}  // namespace tarnivell
