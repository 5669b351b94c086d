#include "recorder/recorder_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "../peers/children.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/temp_dir.hpp"
#include "camera/camera_service.hpp"
#include "platform/process.hpp"
#include "recorder/unstored.hpp"
#include "util/log.hpp"

namespace tarnivell::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using contracts::RecordingStatus;

// The application ignores SIGPIPE for the whole process (start-up does it);
// the stop writes "q" to an ffmpeg that may have ended already.
const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

camera::ResolvedSession rtsp(const std::string& url, std::optional<contracts::AuthCredentials> auth = std::nullopt) {
    return camera::ResolvedSession{camera::ResolvedSession::Rtsp{url, std::move(auth)}};
}
camera::ResolvedSession uvc() {
    return camera::ResolvedSession{camera::ResolvedSession::Uvc{std::uint32_t{0}}};
}

class Recorder : public ::testing::Test {
protected:
    // A stand-in ffmpeg: it accepts the time-out flag when asked with
    // "-version"; its output path (the last argument) is "$out". Unless told it
    // cannot, it opens its camera at once, as its first progress line says.
    RecorderService::ToolLookup tool(const std::string& body, bool opens = true) {
        const std::string path =
            dir_.write_program("ffmpeg-" + std::to_string(n_++),
                               "case \" $* \" in *\" -version \"*) exit 0;; esac\nfor out; do :; done\n" +
                                   std::string(opens ? kOpened : "") + body);
        return [path] { return std::optional<std::string>(path); };
    }
    static constexpr const char* kOpened =
        "printf 'frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \\r' >&2\n";
    // The stand-ins write their file only once they read "q": a stop does not
    // wait for first pictures here.
    RecorderService::Options options(RecorderService::ToolLookup lookup, std::chrono::milliseconds wait = 10s) {
        fs::create_directories(dir_ / "tmp");
        RecorderService::Options o{std::move(lookup), [this] { return clock_; }, dir_.path() / "tmp", wait, {}};
        o.first_pictures_wait = 0ms;
        return o;
    }
    // Finishes on "q": writes a small file and exits 0.
    static constexpr const char* kWellBehaved = "read line; printf data > \"$out\"; exit 0";

    test::TempDir dir_{"tarnivell-rec-test"};
    int n_ = 0;
    std::uint64_t clock_ = 1700000000000;
};

TEST_F(Recorder, BrowserRecordingLifecycle) {
    RecorderService service(options(tool("exit 99")));
    EXPECT_EQ(service.start_recording("  ", uvc()).error(),
              AppError::make("RECORDING_START_FAILED", "sessionId is required to start recording."));
    auto handle = service.start_recording(" uvc-1 ", uvc(), "Cam A");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->recording_id, "recording-1700000000000");
    EXPECT_EQ(handle->session_id, " uvc-1 ");
    EXPECT_EQ(service.get_recording_status(handle->recording_id), RecordingStatus::recording);
    EXPECT_EQ(service.recording_media_bucket(handle->recording_id), "Cam A");
    EXPECT_FALSE(service.is_rtsp_recording(handle->recording_id));
    EXPECT_EQ(service.stop_rtsp_recording("nope").error().message, "The requested recording session does not exist.");

    const std::string& id = handle->recording_id;
    BrowserStop stop;
    stop.mime_type = "video/webm";
    stop.duration_sec = 4;
    auto stopped = service.finish_browser_recording(id, {}, stop);
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(stopped->made_by_page);
    EXPECT_EQ(stopped->duration_sec, 4u);
    EXPECT_EQ(service.get_recording_status(id), RecordingStatus::stopping);
    // A file that could not be stored keeps the recording registered for a retry.
    service.recording_not_stored(id);
    EXPECT_EQ(service.get_recording_status(id), RecordingStatus::failed);
    ASSERT_TRUE(service.stopped_recording(id));
    EXPECT_EQ(service.stopped_recording(id)->file, stopped->file);
    service.recording_stored(id);
    EXPECT_EQ(service.get_recording_status(id), RecordingStatus::idle);
    EXPECT_EQ(service.finish_browser_recording(id, {}, {}).error().message,
              "The requested recording session does not exist.");
    EXPECT_EQ(service.recording_session_id(handle->recording_id).error().message,
              "The requested recording session does not exist.");
    EXPECT_EQ(service.get_recording_status("recording-1").error().message,
              "The recording status is unavailable for the requested session.");
}

TEST_F(Recorder, IdsOfTheSameMillisecondMoveToTheNextFreeOne) {
    RecorderService service(options(tool(kWellBehaved)));
    auto a = service.start_recording("uvc-1", uvc());
    const auto before_b = std::chrono::steady_clock::now();
    auto b = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
    auto c = service.start_recording("uvc-2", uvc());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->recording_id, "recording-1700000000000");
    EXPECT_EQ(b->recording_id, "recording-1700000000001");
    EXPECT_EQ(c->recording_id, "recording-1700000000002");
    // Even after a stop, an id is not given out again in this run.
    ASSERT_TRUE(service.finish_browser_recording(a->recording_id, {}, {}));
    service.recording_stored(a->recording_id);
    auto d = service.start_recording("uvc-3", uvc());
    EXPECT_EQ(d->recording_id, "recording-1700000000003");
    auto out = service.stop_rtsp_recording(b->recording_id);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->output_path, dir_.path() / "tmp" / "recording-1700000000001.mp4");
    EXPECT_EQ(out->mime_type, "video/mp4");
    // The stand-in's file has no length, so the time it ran counts, in whole seconds and
    // at least one: how many depends on how busy the machine is.
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before_b);
    EXPECT_GE(out->duration_sec, 1u);
    EXPECT_LE(out->duration_sec, std::max<std::uint64_t>(1, static_cast<std::uint64_t>(ran.count())));
}

// Each recording's file is made, with a note of what it is, before anything
// is recorded into it, in a folder closed to others; a folder that cannot be
// made refuses the start.
TEST_F(Recorder, ARecordingHasItsFileAndNoteFromTheStart) {
    RecorderService::Options o = options(tool(kWellBehaved));
    fs::create_directories(dir_ / "data");
    o.recordings_dir = dir_.path() / "data" / "unstored-recordings";
    RecorderService service(o);
    auto rtsp_start = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"), "Door");
    auto page_start = service.start_recording("uvc-1", uvc(), "Scope");
    ASSERT_TRUE(rtsp_start && page_start) << rtsp_start.error().message;
    struct stat st{};
    ASSERT_EQ(::lstat(o.recordings_dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& [id, file, page] :
         {std::tuple{rtsp_start->recording_id, rtsp_start->recording_id + ".mp4", false},
          std::tuple{page_start->recording_id, page_start->recording_id + ".part", true}}) {
        auto note = unstored_from_note(note_path_for(*o.recordings_dir, id));
        ASSERT_TRUE(note) << id;
        EXPECT_EQ(note->recording.file, *o.recordings_dir / file);
        EXPECT_TRUE(fs::exists(note->recording.file));
        EXPECT_EQ(note->recording.made_by_page, page);
        EXPECT_EQ(note->recording.needs_final_copy, !page);
        EXPECT_EQ(note->media_bucket, page ? "Scope" : "Door");
        EXPECT_EQ(note->recording.started_at_ms, clock_);
    }
    // Another process cannot claim them while this one records.
    EXPECT_FALSE(claim_recording_file(*o.recordings_dir / (page_start->recording_id + ".part")));

    // The stop says how long it is; once stored, the note goes.
    ASSERT_TRUE(service.stop_rtsp_recording(rtsp_start->recording_id));
    auto stopped = unstored_from_note(note_path_for(*o.recordings_dir, rtsp_start->recording_id));
    ASSERT_TRUE(stopped);
    EXPECT_GE(stopped->recording.duration_sec, 1u);
    service.recording_stored(rtsp_start->recording_id);
    EXPECT_FALSE(fs::exists(note_path_for(*o.recordings_dir, rtsp_start->recording_id)));

    std::ofstream(dir_.path() / "blocked") << "a file where the folder goes";
    o.recordings_dir = dir_.path() / "blocked" / "unstored-recordings";
    RecorderService refused(o);
    auto failed = refused.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, codes::RECORDING_START_FAILED);
    EXPECT_EQ(failed.error().message,
              "Unable to prepare the temporary recording folder. Not a directory (os error 20)");
    EXPECT_FALSE(refused.get_recording_status(fmt::format("recording-{}", clock_)));
}

TEST(LongestRecording, IsTheLimitOrThePlannedLengthAsThePageEndsIt) {
    struct Case {
        std::uint64_t limit;
        bool timed;
        std::uint64_t planned;
        std::uint64_t longest;
    };
    const Case cases[] = {
        {1800, false, 300, 1800},
        {60, false, 5, 60},
        {5, false, 300, 60},           // below the least limit
        {99'999, false, 300, 14'400},  // above the longest
        {1800, true, 300, 300},
        {60, true, 300, 60},
        {1800, true, 2, 5},
        {0, true, 0, 5},
    };
    for (const Case& c : cases) {
        contracts::AppSettings settings;
        settings.max_recording_duration_sec = c.limit;
        settings.recording_automation.enabled = c.timed;
        settings.recording_automation.planned_duration_sec = c.planned;
        EXPECT_EQ(longest_recording_sec(settings), c.longest) << c.limit << " " << c.timed << " " << c.planned;
    }
    EXPECT_EQ(shorter_cut(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(shorter_cut(3.5, std::nullopt), 3.5);
    EXPECT_EQ(shorter_cut(std::nullopt, 60.0), 60.0);
    EXPECT_EQ(shorter_cut(75.0, 60.0), 60.0);
    EXPECT_EQ(cut_seconds(75, 60.0), 60u);
    EXPECT_EQ(cut_seconds(12, 60.0), 12u);
    EXPECT_EQ(cut_seconds(3, 0.2), 1u);
    EXPECT_EQ(cut_seconds(75, std::nullopt), 75u);
}

TEST_F(Recorder, ALongestLengthGivenAtTheStartCutsBothKindsAndIsNoted) {
    RecorderService::Options o = options(tool(kWellBehaved));
    RecorderService service(o);
    auto page = service.start_recording("uvc-1", uvc(), "Scope", 60.0);
    auto rtsp_start = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"), "Door", 60.0);
    auto unbounded = service.start_recording("uvc-2", uvc(), "Scope", 0.0);
    ASSERT_TRUE(page && rtsp_start && unbounded);
    // A kill before the stop leaves notes that the next start cuts by.
    for (const auto* id : {&page->recording_id, &rtsp_start->recording_id}) {
        auto note = unstored_from_note(note_path_for(*o.recordings_dir, *id));
        ASSERT_TRUE(note) << *id;
        EXPECT_EQ(note->recording.cut_to_sec, 60.0) << *id;
    }
    BrowserStop late;
    late.mime_type = "video/webm";
    late.duration_sec = 75;
    auto stopped = service.finish_browser_recording(page->recording_id, {}, late);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->cut_to_sec, 60.0);
    EXPECT_EQ(stopped->duration_sec, 60u);
    ASSERT_TRUE(service.stop_rtsp_recording(rtsp_start->recording_id));
    EXPECT_EQ(service.stopped_recording(rtsp_start->recording_id)->cut_to_sec, 60.0);
    // No length is no bound.
    auto whole = service.finish_browser_recording(unbounded->recording_id, {}, late);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->cut_to_sec, std::nullopt);
    EXPECT_EQ(whole->duration_sec, 75u);
}

// Where a file was being moved in is read back only as a folder and plain name parts.
TEST(UnstoredNote, KeepsTheDestinationOfAMoveOnlyWhenItStaysInItsFolder) {
    test::TempDir dir{"tarnivell-note"};
    const struct {
        const char* folder;
        const char* stem;
        bool kept;
    } cases[] = {
        {"/media/Door", "260101120000", true},
        {"/media/Door", "../../etc/x", false},
        {"relative/Door", "260101120000", false},
        {"/media/Door", "", false},
    };
    for (const auto& c : cases) {
        UnstoredRecording written;
        written.recording_id = "recording-5";
        written.recording.file = dir.path() / "recording-5.mp4";
        written.destination = UnstoredRecording::Destination{c.folder, c.stem, "mp4"};
        ASSERT_EQ(write_note(dir.path(), written), 0);
        const auto read = unstored_from_note(note_path_for(dir.path(), "recording-5"));
        ASSERT_TRUE(read) << c.stem;
        EXPECT_EQ(read->destination.has_value(), c.kept) << c.folder << " " << c.stem;
        if (c.kept) {
            EXPECT_EQ(read->destination->folder, c.folder);
            EXPECT_EQ(read->destination->stem, c.stem);
            EXPECT_EQ(read->destination->extension, "mp4");
        }
    }
}

// A note as this version writes it, byte for byte, and as an older run wrote
// it (fewer keys): both read back as the recording they describe.
TEST(UnstoredNote, ReadsTheNotesOfEveryRunAndWritesTheSameBytes) {
    test::TempDir dir{"tarnivell-note"};
    const std::string current = R"({
  "cutToSec": 1.5,
  "destination": {
    "extension": "mp4",
    "folder": "/media/Door",
    "stem": "260101120000"
  },
  "durationSec": 3,
  "file": "recording-5.mp4",
  "height": null,
  "madeByPage": false,
  "mediaBucket": "显微镜 \"A\"\n\u0001",
  "mimeType": "video/mp4",
  "needsFinalCopy": true,
  "poster": null,
  "recordingId": "recording-5",
  "sessionId": "rtsp-1",
  "startedAt": 1767268800000,
  "width": 640
}
)";
    UnstoredRecording written{"recording-5", "rtsp-1", "显微镜 \"A\"\n\x01", {}, std::nullopt};
    written.recording = StoppedRecording{.file = dir.path() / "recording-5.mp4",
                                         .mime_type = "video/mp4",
                                         .duration_sec = 3,
                                         .made_by_page = false,
                                         .width = 640,
                                         .height = std::nullopt,
                                         .poster = std::nullopt,
                                         .started_at_ms = 1767268800000,
                                         .needs_final_copy = true,
                                         .cut_to_sec = 1.5};
    written.destination = UnstoredRecording::Destination{"/media/Door", "260101120000", "mp4"};
    ASSERT_EQ(write_note(dir.path(), written), 0);
    const fs::path note = note_path_for(dir.path(), "recording-5");
    std::ifstream in(note, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), current);
    EXPECT_EQ(fs::status(note).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";

    const auto read = unstored_from_note(note);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->session_id, "rtsp-1");
    EXPECT_EQ(read->media_bucket, written.media_bucket);
    EXPECT_EQ(read->recording.file, dir.path() / "recording-5.mp4");
    EXPECT_EQ(read->recording.width, 640u);
    EXPECT_FALSE(read->recording.height);
    EXPECT_EQ(read->recording.started_at_ms, 1767268800000u);
    EXPECT_TRUE(read->recording.needs_final_copy);
    EXPECT_EQ(read->recording.cut_to_sec, 1.5);
    ASSERT_TRUE(read->destination);
    EXPECT_EQ(read->destination->stem, "260101120000");
    EXPECT_EQ(unstored_note_json(*read), current);

    const std::string older = R"({
  "durationSec": 0,
  "file": "recording-6.part",
  "height": 480,
  "madeByPage": true,
  "mediaBucket": null,
  "mimeType": "video/webm",
  "poster": "recording-6.poster.jpg",
  "recordingId": "recording-6",
  "sessionId": "uvc-1",
  "width": 640
}
)";
    const auto old = unstored_from_note_text(older, dir.path() / "recording-6.json");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->session_id, "uvc-1");
    EXPECT_FALSE(old->media_bucket);
    EXPECT_TRUE(old->recording.made_by_page);
    EXPECT_EQ(old->recording.mime_type, "video/webm");
    EXPECT_EQ(old->recording.duration_sec, 1u) << "a recording is at least a second long";
    EXPECT_EQ(old->recording.poster, dir.path() / "recording-6.poster.jpg");
    EXPECT_EQ(old->recording.height, 480u);
    EXPECT_EQ(old->recording.started_at_ms, 0u);
    EXPECT_FALSE(old->recording.needs_final_copy) << "an older run's RTSP file was finished";
    EXPECT_FALSE(old->recording.cut_to_sec);
    EXPECT_FALSE(old->destination);
    // An older RTSP note without its type.
    const auto rtsp_note = unstored_from_note_text(R"({"recordingId": "recording-7", "file": "recording-7.mp4"})",
                                                   dir.path() / "recording-7.json");
    ASSERT_TRUE(rtsp_note);
    EXPECT_EQ(rtsp_note->recording.mime_type, "video/mp4");
    EXPECT_EQ(rtsp_note->session_id, "");
}

// A note is read only under its own name, and names files only in its folder.
TEST(UnstoredNote, IsNotReadWhereItWouldLeadElsewhere) {
    const fs::path note = "/data/unstored-recordings/recording-5.json";
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"another recording's note", R"({"recordingId": "recording-6", "file": "recording-6.mp4"})"},
        {"a file elsewhere", R"({"recordingId": "recording-5", "file": "../recording-5.mp4"})"},
        {"an absolute file", R"({"recordingId": "recording-5", "file": "/etc/passwd"})"},
        {"the folder itself", R"({"recordingId": "recording-5", "file": ".."})"},
        {"no file", R"({"recordingId": "recording-5"})"},
        {"no id", R"({"file": "recording-5.mp4"})"},
        {"an array", R"(["recording-5.mp4"])"},
        {"a cut note", R"({"recordingId": "recording-5", "file": "recording-5.mp4")"},
        {"nothing", ""},
    };
    for (const auto& c : refused) EXPECT_FALSE(unstored_from_note_text(c.text, note)) << c.what;
    // A poster outside the folder is dropped, the recording kept.
    const auto read = unstored_from_note_text(
        R"({"recordingId": "recording-5", "file": "recording-5.part", "poster": "../../x.jpg"})", note);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->recording.poster);
    EXPECT_EQ(read->recording.file, note.parent_path() / "recording-5.part");
}

TEST_F(Recorder, StopOutcomesOfTheFfmpegChild) {
    struct Case {
        const char* body;
        const char* code;
        const char* message_start;
    };
    const Case cases[] = {
        // ends well but leaves no file
        {"read line; exit 0", "RECORDING_WRITE_FAILED", "RTSP recording could not be finalized."},
        {"echo 'rtsp://admin:pw@cam/x: Connection REFUSED' >&2; exit 1",
         "RTSP_CONNECTION_FAILED",
         "rtsp://***:***@cam/x: Connection REFUSED"},
        // ignores "q"
        {"echo 'still busy' >&2; exec sleep 60",
         "RECORDING_WRITE_FAILED",
         "Timed out while finalizing the RTSP recording. still busy"},
        {"exec sleep 60", "RECORDING_WRITE_FAILED", "Timed out while finalizing the RTSP recording. "},
        // ends well after "q" with the MP4's header alone: the camera sent no picture
        {"read line; printf '\\000\\000\\000\\020ftypisom\\000\\000\\002\\000"
         "\\000\\000\\000\\010moov' > \"$out\"; exit 0",
         "RECORDING_NO_PICTURE",
         "No picture arrived from the camera; nothing was recorded."},
        // the disk filled up: said as every write failure is, without ffmpeg's lines and paths
        {"printf data > \"$out\"; "
         "echo 'av_interleaved_write_frame(): No space left on device' >&2; "
         "echo \"Error closing file $out: No space left on device\" >&2; exit 1",
         "RECORDING_WRITE_FAILED",
         "Unable to write the recording file to disk. No space left on device (os error 28)"},
    };
    for (const Case& c : cases) {
        RecorderService service(options(tool(c.body), 1s));
        auto h = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
        ASSERT_TRUE(h);
        auto r = service.stop_rtsp_recording(h->recording_id);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().code, c.code) << c.body;
        EXPECT_EQ(r.error().message, c.message_start) << c.body;
        EXPECT_EQ(service.get_recording_status(h->recording_id), RecordingStatus::failed);
        EXPECT_FALSE(service.recording_session_id(h->recording_id));
        EXPECT_EQ(testing::count_children_named("sleep"), 0);
    }
}

// As ffmpeg does, the stand-in takes half a second to open the camera, and a
// "q" that is already waiting then ends it with nothing written. A stop soon
// after the start waits for the first pictures (cut to the recorded length, at
// least a second); one that may not wait stores nothing; one that waits for a
// camera that never sends any is still bounded by the stop wait.
TEST_F(Recorder, AStopSoonAfterTheStartWaitsForTheFirstPictures) {
    const std::string opening =
        "exec /usr/bin/python3 -c '\n"
        "import select, sys, time\n"
        "time.sleep(0.5)\n"
        "if select.select([sys.stdin], [], [], 0)[0]: sys.exit(0)\n"
        "open(sys.argv[-1], \"wb\").write(b\"data\")\n"
        "sys.stdin.readline()\n"
        "' \"$@\"";
    struct Case {
        const char* name;
        std::string body;
        std::chrono::milliseconds first_pictures_wait;
        // The stop's whole wait; it waits for the first pictures for at most half of it.
        std::chrono::seconds stop_wait;
        std::optional<std::string> failure;  // none: stored
    };
    const Case cases[] = {
        // Time enough for the tool to start on a busy machine and write its first data.
        {"waits", opening, 6s, 20s, std::nullopt},
        {"may not wait", opening, 0ms, 2s, "RTSP recording could not be finalized."},
        {"silent camera", "exec sleep 60", 6s, 2s, "Timed out while finalizing the RTSP recording. "},
    };
    for (const Case& c : cases) {
        RecorderService::Options o = options(tool(c.body), c.stop_wait);
        o.first_pictures_wait = c.first_pictures_wait;
        RecorderService service(o);
        auto h = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
        ASSERT_TRUE(h) << c.name;
        const auto pressed = std::chrono::steady_clock::now();
        auto out = service.stop_rtsp_recording(h->recording_id);
        // The stop gives up after its wait instead of the silent tool's 60 s; how long past
        // its wait it returns depends on the machine's load, which this does not judge.
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, c.stop_wait + 20s) << c.name;
        if (c.failure) {
            ASSERT_FALSE(out) << c.name;
            EXPECT_EQ(out.error().message, *c.failure) << c.name;
            // Nothing was recorded: neither file nor note is left.
            EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.name;
            continue;
        }
        ASSERT_TRUE(out) << c.name << ": " << out.error().message;
        const auto stopped = service.stopped_recording(h->recording_id);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->cut_to_sec, 1.0);
        EXPECT_TRUE(stopped->needs_final_copy);
        EXPECT_EQ(out->duration_sec, 1u);
        service.recording_stored(h->recording_id);
        fs::remove(out->output_path);
    }
}

// ffmpeg starts at once; the start waits for it to open the camera. One that
// ends first fails the start with its words classified, one that says nothing
// within the open wait is killed and said to be silent; neither leaves a file or
// a note, nor a status.
TEST_F(Recorder, ACameraThatCannotBeOpenedFailsTheStart) {
    struct Case {
        const char* name;
        std::string body;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"udp only",
         "echo '[rtsp @ 0x5] method SETUP failed: 461 Unsupported transport' >&2; "
         "echo 'rtsp://admin:pw@cam/x: Protocol not supported' >&2; exit 1",
         "RTSP_TRANSPORT_UNSUPPORTED",
         "[rtsp @ 0x5] method SETUP failed: 461 Unsupported transport\nrtsp://***:***@cam/x: Protocol not supported"},
        {"refused",
         "echo 'rtsp://cam/x: Connection refused' >&2; exit 1",
         "RTSP_CONNECTION_FAILED",
         "rtsp://cam/x: Connection refused"},
        {"no words", "exit 1", "RECORDING_START_FAILED", "Unable to open the camera's stream for recording."},
        {"other words",
         "echo 'rtsp://cam/x: Invalid data found when processing input' >&2; exit 1",
         "RECORDING_START_FAILED",
         "rtsp://cam/x: Invalid data found when processing input"},
        // ffmpeg's own time-out ends it on a camera that answers nothing, naming no cause
        {"silent, until its own time-out",
         "sleep 5.5; echo 'rtsp://cam/x: Invalid data found when processing input' >&2; exit 1",
         "RTSP_TIMEOUT",
         "The RTSP stream did not deliver a frame in time."},
        {"silent", "exec sleep 60", "RTSP_TIMEOUT", "The RTSP stream did not deliver a frame in time."},
    };
    for (const Case& c : cases) {
        RecorderService::Options o = options(tool(c.body, false));
        o.open_wait = c.body.starts_with("exec sleep") ? 1s : 20s;
        RecorderService service(o);
        auto h = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
        ASSERT_FALSE(h) << c.name;
        EXPECT_EQ(h.error().code, c.code) << c.name;
        EXPECT_EQ(h.error().message, c.message) << c.name;
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.name;
        EXPECT_FALSE(service.get_recording_status(fmt::format("recording-{}", clock_))) << c.name;
        EXPECT_EQ(testing::count_children_named("sleep"), 0) << c.name;
    }
    // One that opens is recording; its command line asks for its progress and
    // tags nothing (the final copy does).
    const std::string args_file = dir_.path() / "args";
    RecorderService opens(
        options(tool("printf '%s\\n' \"$@\" > " + args_file + "; read line; printf data > \"$out\"")));
    auto h = opens.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_EQ(opens.get_recording_status(h->recording_id), RecordingStatus::recording);
    ASSERT_TRUE(opens.stop_rtsp_recording(h->recording_id));
    const std::string args = test::read_all(args_file);
    EXPECT_NE(args.find("-loglevel\nerror\n-stats\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("-tag:v"), std::string::npos) << args;
}

// The final copy tags H.265 "hvc1", as the platform's player needs, whatever
// the camera's stream was tagged while recording; H.264 stays as it is.
TEST(FinalCopy, TagsH265AsHvc1AndKeepsH264) {
    test::TempDir dir{"tarnivell-final-copy"};
    const struct {
        const char* encoder;
        const char* recorded;
        const char* stored;
    } cases[] = {{"libx264", "avc1", "avc1"}, {"libx265", "hev1", "hvc1"}};
    for (const auto& c : cases) {
        // As the recording's ffmpeg writes it: fragmented, its index after the first fragment.
        const fs::path file = dir.path() / (std::string(c.encoder) + ".mp4");
        auto made = platform::run({"/usr/bin/ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=size=64x48:rate=10",
                                   "-t",
                                   "2",
                                   "-c:v",
                                   c.encoder,
                                   "-f",
                                   "mp4",
                                   "-movflags",
                                   "+frag_keyframe+empty_moov+delay_moov+default_base_moof",
                                   "-y",
                                   file.string()});
        ASSERT_TRUE(made && made->success()) << c.encoder << (made ? made->stderr_bytes : made.error().message);
        EXPECT_EQ(mp4_first_sample_entry(file), c.recorded) << c.encoder;
        ASSERT_TRUE(make_final_rtsp_file("/usr/bin/ffmpeg", file, std::nullopt)) << c.encoder;
        EXPECT_EQ(mp4_first_sample_entry(file), c.stored) << c.encoder;
        EXPECT_EQ(mp4_holds_samples(file), true) << c.encoder;
    }
    std::ofstream(dir.path() / "text") << "no boxes at all";
    EXPECT_EQ(mp4_first_sample_entry(dir.path() / "text"), std::nullopt);
    EXPECT_EQ(mp4_first_sample_entry(dir.path() / "absent"), std::nullopt);
}

TEST(Mp4Samples, AFileHoldsSamplesOnlyWithAFragmentOrAFilledMdat) {
    test::TempDir dir;
    const auto file = [&](const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    const std::string ftyp(
        "\0\0\0\x10"
        "ftypisom\0\0\x02\0",
        16);
    const std::string moov(
        "\0\0\0\x08"
        "moov",
        8);
    EXPECT_EQ(mp4_holds_samples(file("header", ftyp + moov)), false);
    EXPECT_EQ(mp4_holds_samples(file("empty-mdat",
                                     ftyp + moov +
                                         std::string("\0\0\0\x08"
                                                     "mdat",
                                                     8))),
              false);
    EXPECT_EQ(mp4_holds_samples(file("fragment",
                                     ftyp + moov +
                                         std::string("\0\0\0\x08"
                                                     "moof",
                                                     8))),
              true);
    EXPECT_EQ(mp4_holds_samples(file("mdat",
                                     ftyp + std::string("\0\0\0\x0a"
                                                        "mdat..",
                                                        10))),
              true);
    EXPECT_EQ(mp4_holds_samples(file("text", "data")), std::nullopt);
    EXPECT_EQ(mp4_holds_samples(file("cut",
                                     ftyp + std::string("\0\0\0\x20"
                                                        "moov",
                                                        8))),
              std::nullopt);
    EXPECT_EQ(mp4_holds_samples(dir.path() / "absent"), std::nullopt);
}

TEST_F(Recorder, ACommandLineWithTheTimeOutFlagBeforeTheInput) {
    const auto args = recording_ffmpeg_args("ffmpeg", "rtsp://cam/x", "/t/r.mp4", "-timeout");
    // The rules the recording relies on, not the list's every item: ffmpeg's own
    // options and the input's (the time-out among them) before -i, what is copied and how
    // the file is written after it, the output last.
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), "ffmpeg");
    EXPECT_EQ(args.back(), "/t/r.mp4");
    const auto at = [&](std::string_view item) {
        return static_cast<std::ptrdiff_t>(std::find(args.begin(), args.end(), item) - args.begin());
    };
    const auto end = static_cast<std::ptrdiff_t>(args.size());
    const auto value_of = [&](std::string_view flag) {
        const auto i = at(flag);
        return i + 1 < end ? args[static_cast<std::size_t>(i + 1)] : std::string("<missing>");
    };
    const auto input = at("-i");
    ASSERT_LT(input, end);
    EXPECT_EQ(value_of("-i"), "rtsp://cam/x");
    for (const auto& [flag, value] : std::vector<std::pair<std::string, std::string>>{
             {"-timeout", "5000000"}, {"-rtsp_transport", "tcp"}, {"-analyzeduration", "1"}, {"-probesize", "32"}}) {
        EXPECT_LT(at(flag), input) << flag;
        EXPECT_EQ(value_of(flag), value) << flag;
    }
    EXPECT_LT(at("-stats"), input);
    for (const auto& [flag, value] : std::vector<std::pair<std::string, std::string>>{
             {"-map", "0:v:0"}, {"-c:v", "copy"}, {"-f", "mp4"}, {"-flush_packets", "1"}}) {
        EXPECT_GT(at(flag), input) << flag;
        EXPECT_EQ(value_of(flag), value) << flag;
    }
    EXPECT_GT(at("-an"), input);
    EXPECT_NE(value_of("-movflags").find("frag_keyframe"), std::string::npos);
    EXPECT_EQ(at("-y"), end - 2);

    // Without the flag the list is the same, less the flag and its value.
    auto without = args;
    without.erase(without.begin() + at("-timeout"), without.begin() + at("-timeout") + 2);
    EXPECT_EQ(recording_ffmpeg_args("ffmpeg", "rtsp://cam/x", "/t/r.mp4"), without);

    // An ffmpeg that knows none of the flags still records, without one.
    const std::string p =
        dir_.write_program("plain-ffmpeg",
                           "case \" $* \" in *\" -version \"*) echo \"Unrecognized option '${4#-}'.\" >&2; "
                           "echo 'Error splitting the argument list: Option not found' >&2; exit 1;; esac\n"
                           "for out; do :; done\n" +
                               std::string(kOpened) + "read line; printf data > \"$out\"");
    RecorderService plain(options([p] { return std::optional<std::string>(p); }));
    auto h = plain.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
    ASSERT_TRUE(h);
    EXPECT_TRUE(plain.stop_rtsp_recording(h->recording_id));
}

TEST_F(Recorder, AnFfmpegThatEndsByItselfIsReportedAndItsFileKept) {
    log::Capture logs;
    RecorderService::Options o = options(
        tool("printf data > \"$out\"; echo \"rtsp://admin:my%20word@cam/x: Connection timed out\" >&2; exit 0"));
    o.probe_duration = [](const fs::path&) { return std::optional<double>(2.6); };
    RecorderService service(o);
    auto h = service.start_recording("rtsp-1", rtsp("rtsp://cam/x", contracts::AuthCredentials{"admin", "my word"}));
    ASSERT_TRUE(h);
    for (int i = 0; i < 100 && service.get_recording_status(h->recording_id) == RecordingStatus::recording; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(service.get_recording_status(h->recording_id), RecordingStatus::failed);
    EXPECT_NE(
        logs.text().find("[recorder] RTSP recording worker ended before its stop recording_id=\"" + h->recording_id +
                         "\" status=\"exit status: 0\" stderr=\"rtsp://***:***@cam/x: Connection timed out\""),
        std::string::npos)
        << logs.text();
    EXPECT_EQ(logs.text().find("my%20word"), std::string::npos);
    // What was recorded is kept, with the length the file has.
    auto out = service.stop_rtsp_recording(h->recording_id);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->duration_sec, 3u);
    // Stopped, and registered until its file is stored.
    EXPECT_EQ(service.get_recording_status(h->recording_id), RecordingStatus::stopping);
    ASSERT_TRUE(service.stopped_recording(h->recording_id));
    EXPECT_EQ(service.stopped_recording(h->recording_id)->file, out->output_path);
    EXPECT_EQ(service.stop_rtsp_recording(h->recording_id).error().message,
              "The requested recording session has already been stopped.");
    service.recording_stored(h->recording_id);
    EXPECT_EQ(service.get_recording_status(h->recording_id), RecordingStatus::idle);
    EXPECT_FALSE(service.recording_session_id(h->recording_id));
}

TEST_F(Recorder, ErrorOutputIsDrainedWhileRecording) {
    // 1 MiB of error output before ffmpeg would read "q": without a reader the
    // pipe fills and the stop can only time out.
    const fs::path written = dir_.path() / "written";
    RecorderService service(
        options(tool("head -c 1048576 /dev/zero | tr '\\0' e >&2; echo '401 Unauthorized' >&2; : > '" +
                     written.string() + "'; read line; exit 1"),
                5s));
    auto h = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
    ASSERT_TRUE(h);
    // All of it gets out while recording, before anything asks for the stop.
    ASSERT_TRUE(testing::wait_for_file_growth(written, 0));
    auto r = service.stop_rtsp_recording(h->recording_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "RTSP_AUTH_FAILED");
    EXPECT_LE(r.error().message.size(), StderrTail::kLimit);
    EXPECT_TRUE(r.error().message.ends_with("401 Unauthorized"));
}

TEST_F(Recorder, StartDeletesAStaleFileAndNeedsFfmpeg) {
    fs::create_directories(dir_ / "tmp");
    std::ofstream(dir_.path() / "tmp" / "recording-1700000000000.mp4") << "stale";
    // The stale bytes are gone before ffmpeg starts (the file it finds is the empty one of this recording).
    RecorderService service(options(tool("[ -s \"$out\" ] && exit 7; read line; printf new > \"$out\"")));
    auto h = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"));
    ASSERT_TRUE(h);
    ASSERT_TRUE(service.stop_rtsp_recording(h->recording_id));

    RecorderService none(options([] { return std::optional<std::string>{}; }));
    EXPECT_EQ(none.start_recording("rtsp-1", rtsp("rtsp://cam/x")).error(),
              AppError::make("RECORDING_START_FAILED",
                             "RTSP recording requires ffmpeg, but no local ffmpeg binary was found on this computer."));
    EXPECT_FALSE(none.get_recording_status(fmt::format("recording-{}", clock_)));
}

TEST_F(Recorder, ShutdownStopsEveryRecordingAndReapsIt) {
    RecorderService service(options(tool(kWellBehaved), 5s));
    auto good = service.start_recording("rtsp-1", rtsp("rtsp://cam/x"), "cam");
    RecorderService::Options stubborn = options(tool("exec sleep 60"), 1s);
    ASSERT_TRUE(service.start_recording("uvc-1", uvc()));
    ASSERT_TRUE(good);
    RecorderService other(stubborn);
    ASSERT_TRUE(other.start_recording("rtsp-2", rtsp("rtsp://cam/y")));

    auto finished = service.shutdown();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].recording_id, good->recording_id);
    EXPECT_EQ(finished[0].media_bucket, "cam");
    EXPECT_FALSE(finished[0].recording.made_by_page);
    EXPECT_EQ(service.get_recording_status(good->recording_id), RecordingStatus::recording);
    EXPECT_TRUE(other.shutdown().empty());
    EXPECT_EQ(testing::count_children_named("sleep"), 0);
}

// Real ffmpeg against the loopback RTSP server.
RecorderService::Options in_folder(const test::TempDir& dir) {
    RecorderService::Options o;
    o.recordings_dir = dir.path() / "unstored-recordings";
    return o;
}

TEST(RtspRecording, MakesAPlayableMp4AndSurvivesTheServerGoingAway) {
    auto server = testing::RtspTestServer::start({.auth = "admin:secret"});
    ASSERT_TRUE(server) << server.error();
    const test::TempDir dir("tarnivell-rec-real");
    RecorderService service(in_folder(dir));
    auto h =
        service.start_recording("rtsp-1", rtsp(server->url(), contracts::AuthCredentials{" admin", "secret "}), "cam");
    ASSERT_TRUE(h) << h.error().message;
    const fs::path temp_file = dir.path() / "unstored-recordings" / (h->recording_id + ".mp4");
    ASSERT_TRUE(testing::wait_for_file_growth(temp_file));
    std::this_thread::sleep_for(3s);
    auto out = service.stop_rtsp_recording(h->recording_id);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_GE(out->duration_sec, 3u);
    EXPECT_EQ(out->output_path.parent_path(), dir.path() / "unstored-recordings");
    auto probe = platform::run({"ffprobe",
                                "-v",
                                "error",
                                "-select_streams",
                                "v:0",
                                "-show_entries",
                                "stream=codec_name,width,height",
                                "-of",
                                "csv=p=0",
                                out->output_path.string()});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->stdout_bytes, "h264,320,240\n") << probe->stderr_bytes;
    fs::remove(out->output_path);
}

double ffprobe_seconds(const fs::path& file) {
    auto probe =
        platform::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return probe && probe->success() ? std::stod(probe->stdout_bytes) : -1;
}

// The camera goes away in the middle of a recording, its connection closed
// (killed) or left open and silent (frozen): ffmpeg ends by itself within
// about 10 s, the status says so, and the stop keeps what was recorded with
// the length the file has.
TEST(RtspRecording, ACameraThatDiesEndsTheRecordingAndKeepsWhatWasRecorded) {
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "killed");
        auto server = testing::RtspTestServer::start({.auth = "admin:secret"});
        ASSERT_TRUE(server) << server.error();
        const test::TempDir dir("tarnivell-rec-real");
        RecorderService service(in_folder(dir));
        auto h = service.start_recording("rtsp-1", rtsp(server->url_with("admin:secret")), "cam");
        ASSERT_TRUE(h);
        ASSERT_TRUE(testing::wait_for_file_growth(dir.path() / "unstored-recordings" / (h->recording_id + ".mp4")));
        std::this_thread::sleep_for(2s);
        const auto gone_at = std::chrono::steady_clock::now();
        if (frozen) {
            server->pause();
        } else {
            server->stop();
        }
        // ffmpeg gives up within about 10 s of silence; the bound leaves a loaded machine
        // the time to notice, and the wait goes on past it so a late end is measured.
        while (service.get_recording_status(h->recording_id) == RecordingStatus::recording &&
               std::chrono::steady_clock::now() - gone_at < 60s) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - gone_at, 30s);
        EXPECT_EQ(service.get_recording_status(h->recording_id), RecordingStatus::failed);
        EXPECT_EQ(testing::count_children_named("ffmpeg"), 0);

        auto out = service.stop_rtsp_recording(h->recording_id);
        ASSERT_TRUE(out) << out.error().message;
        const double seconds = ffprobe_seconds(out->output_path);
        EXPECT_GT(seconds, 1.0);
        EXPECT_NEAR(static_cast<double>(out->duration_sec), seconds, 1.0);
        fs::remove(out->output_path);
        server->stop();
    }
}

}  // namespace
}  // namespace tarnivell::recorder
