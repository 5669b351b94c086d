#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/capture.hpp"
#include "contracts/settings.hpp"
#include "platform/process.hpp"

namespace tarnivell::camera {
struct ResolvedSession;
}

// The recordings that run and the status of every recording started since
// the application began. An RTSP recording is an ffmpeg child copying the
// camera's first video stream into a fragmented MP4; a browser recording is
// registered here and its data, handed over by the page, appended to a file.
// Both files live in the recordings folder of the application's data folder,
// each with a note of what it is, until stored: one that a crash cut short is
// found and stored by the next start.
namespace tarnivell::recorder {

// What a recording's ffmpeg has shown of its camera: nothing yet, its first
// progress (it opened the camera and copies its stream), or its end.
enum class Opening { waiting, opened, ended };

// The last bytes of a child's error output, read while it runs so that a
// long recording can never fill the pipe and stall ffmpeg. Its progress lines
// ("frame=", "size=") are not kept: the first one says the camera is open.
class StderrTail {
public:
    static constexpr std::size_t kLimit = 64 * 1024;
    void append(std::string_view bytes);
    // The output is closed: the child has ended.
    void close();
    // The kept text; "" when it is not valid UTF-8 (a cut character at the
    // front is dropped first).
    std::string text() const;
    // Waits until the child shows its first progress or ends, at most until `deadline`.
    Opening wait_opening(std::chrono::steady_clock::time_point deadline) const;

private:
    void keep_line(std::string_view line);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string data_;
    std::string partial_;  // the line still being written
    bool progressed_ = false;
    bool closed_ = false;
};

struct RtspRecording {
    // Declared first so it is destroyed last: the child (killed and reaped by
    // its destructor) closes the pipe, and only then is the drain joined.
    std::jthread stderr_drain;
    platform::Child child;
    // A fragmented MP4, readable up to its last second whenever it is cut.
    std::filesystem::path output_path;
    std::string mime_type = "video/mp4";
    std::chrono::steady_clock::time_point started_at;
    std::shared_ptr<StderrTail> stderr_tail;
    // The URL ffmpeg was given, whose credentials are masked in what it says.
    std::string input_url;
};
// A recording made by the page. The page hands its data over while it records
// (appended to a file in the recordings folder), so the stop carries only the
// tail; a page that cannot hand it over sends it all with the stop.
struct BrowserRecording {
    std::filesystem::path data_path;
    std::uint64_t data_bytes = 0;
    std::string mime_type;  // as the page last named it
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
};
// A stopped recording whose complete file waits in the recordings folder to be
// stored. It stays registered until it is: a later stop retries.
struct StoppedRecording {
    std::filesystem::path file;
    std::string mime_type;
    std::uint64_t duration_sec = 1;
    bool made_by_page = false;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::filesystem::path> poster;  // the page's poster, beside the file
    // When the recording started (epoch milliseconds; 0: unknown): the stored
    // file is named by it.
    std::uint64_t started_at_ms = 0;
    // An RTSP file is fragmented while it records; its final copy (index at the
    // front) is made before it is stored, cut to this length when the stop had
    // to wait for the camera's first pictures. A page's file is cut to it as it
    // gets its index. Both are cut to the recording's longest length too.
    bool needs_final_copy = false;
    std::optional<double> cut_to_sec;
};
using RecordingKind = std::variant<RtspRecording, BrowserRecording, StoppedRecording>;

struct ActiveRecordingSession {
    std::string session_id;
    // The session's media bucket when the recording started: the file is
    // stored there even if the session is closed before the stop.
    std::optional<std::string> media_bucket;
    RecordingKind kind;
    std::uint64_t started_at_ms = 0;
    // The longest it may be stored, as its start asked; none: no bound.
    std::optional<double> max_duration_sec;
    // The recording's file, open and locked while this run owns it, so that
    // another instance's start never takes it for one left by a crash.
    platform::Fd claim;
};

struct RtspRecordingOutput {
    std::filesystem::path output_path;
    std::string mime_type;
    std::uint64_t duration_sec = 1;
};

// A recording that is not stored yet, as the caller stores it: a stopped one
// of this run, or one an earlier run left in the recordings folder.
struct UnstoredRecording {
    std::string recording_id;
    std::string session_id;
    std::optional<std::string> media_bucket;
    StoppedRecording recording;
    // Written just before the file is moved into the media folder: the
    // sequence of names it takes there (folder, stem, extension), so a start
    // that finds the note without its file can list what was moved in.
    struct Destination {
        std::string folder;
        std::string stem;
        std::string extension;
    };
    std::optional<Destination> destination;
};

// What a page's recording stop hands over besides the tail of the data.
struct BrowserStop {
    std::string mime_type;
    std::uint64_t duration_sec = 1;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::vector<std::uint8_t>> poster;
};

class RecorderService {
public:
    using ToolLookup = std::function<std::optional<std::string>()>;
    using Clock = std::function<std::uint64_t()>;  // epoch milliseconds
    // The playing time of a finished recording file in seconds; none when
    // it cannot be read.
    using DurationProbe = std::function<std::optional<double>(const std::filesystem::path&)>;
    struct Options {
        ToolLookup find_ffmpeg;  // default: the strict ffmpeg lookup
        Clock clock;             // default: the wall clock
        // Where recordings live until they are stored (made 0700 on first use);
        // default: the folder of unstored recordings in the application's data folder.
        std::optional<std::filesystem::path> recordings_dir;
        std::chrono::milliseconds stop_wait{10'000};  // how long ffmpeg may take to finish after "q"
        DurationProbe probe_duration;                 // default: ffprobe
        // A stop this soon after the start waits (within the stop wait) for
        // ffmpeg's first written pictures before it sends "q": a camera takes
        // a second or two to be read, and a stop before that stored nothing.
        std::chrono::milliseconds first_pictures_wait{6'000};
        // How long an RTSP start waits for its ffmpeg to open the camera, as long
        // as a camera's first frame may take: a camera that cannot be opened fails
        // the start, not the stop of a recording that never was.
        std::chrono::milliseconds open_wait{10'000};
    };

    RecorderService() : RecorderService(Options{}) {}
    explicit RecorderService(Options options);
    static RecorderService make_default() { return RecorderService(); }
    RecorderService(const RecorderService&) = delete;
    RecorderService& operator=(const RecorderService&) = delete;
    // Stops what still runs (see shutdown()).
    ~RecorderService();

    // An RTSP recording's ffmpeg starts at once, and the start waits (within the
    // open wait) until it has opened the camera; one that ends first fails the
    // start with its words classified, leaving neither file nor note.
    [[nodiscard]] Result<contracts::RecordingHandle> start_recording(
        const std::string& session_id, const camera::ResolvedSession& session,
        std::optional<std::string> media_bucket = std::nullopt, std::optional<double> max_duration_sec = std::nullopt);
    // The same start in two steps, for a caller that waits for the camera without
    // the recorder lock (a camera may take seconds to answer, and the other
    // recordings' commands need not wait for it): begin_recording starts it and
    // gives the wait, finish_start takes what the wait saw.
    struct BegunRecording {
        contracts::RecordingHandle handle;
        std::function<Opening()> wait_opening;
    };
    [[nodiscard]] Result<BegunRecording> begin_recording(const std::string& session_id,
                                                         const camera::ResolvedSession& session,
                                                         std::optional<std::string> media_bucket = std::nullopt,
                                                         std::optional<double> max_duration_sec = std::nullopt);
    [[nodiscard]] Result<contracts::RecordingHandle> finish_start(const contracts::RecordingHandle& handle,
                                                                  Opening seen);
    [[nodiscard]] Result<RtspRecordingOutput> stop_rtsp_recording(const std::string& recording_id);
    // Appends data of a running page recording at `offset`, which must be
    // the bytes it holds so far; a failed write leaves the file as it was.
    // Returns the bytes held after the append.
    [[nodiscard]] Result<std::uint64_t> append_browser_data(const std::string& recording_id, std::uint64_t offset,
                                                            std::span<const std::uint8_t> bytes,
                                                            const std::string& mime_type);
    // Ends a running page recording with the tail of its data: the file is
    // complete in the private folder and the recording waits to be stored.
    // A failure leaves it running with its data as before.
    [[nodiscard]] Result<StoppedRecording> finish_browser_recording(const std::string& recording_id,
                                                                    std::span<const std::uint8_t> tail,
                                                                    BrowserStop stop);
    // The stopped recording waiting under this id, if any.
    std::optional<StoppedRecording> stopped_recording(const std::string& recording_id) const;
    // Its file is in the media folder: the recording is done ("idle"). Its
    // note goes only when `listed` (the recent-media entry is saved); else it
    // stays for the next start, which lists the file, and the answer is
    // "failed".
    void recording_stored(const std::string& recording_id, bool listed = true);
    // Its file could not be stored: it stays registered, answering "failed",
    // and a later stop of the same id tries again.
    void recording_not_stored(const std::string& recording_id);
    // A running RTSP recording whose ffmpeg has ended by itself (the camera
    // went away or fell silent) answers "failed".
    [[nodiscard]] Result<contracts::RecordingStatus> get_recording_status(const std::string& recording_id);
    [[nodiscard]] Result<std::string> recording_session_id(const std::string& recording_id) const;
    // The bucket kept from the start; none for an unknown recording or one
    // started without it.
    std::optional<std::string> recording_media_bucket(const std::string& recording_id) const;
    bool is_rtsp_recording(const std::string& recording_id) const;

    // Application exit: every RTSP recording gets "q", all may finish within
    // one stop wait together, the rest are killed (their files stay readable);
    // every child is reaped. A running page recording ends with the data it
    // handed over. Returns every stopped recording that waits to be stored, for
    // the caller to store.
    std::vector<UnstoredRecording> shutdown();
    // Application exit, after the caller stored what it could: every recording
    // still not stored stays in the recordings folder with a note of what it
    // is, for the next start, and its path is logged (or why its note could
    // not be written).
    void keep_unstored();

    // The final copy of a stopped RTSP recording's file has been made.
    void final_copy_made(const std::string& recording_id);
    // A stopped recording whose file holds no video: its files and note go,
    // and it answers "failed".
    void discard_recording(const std::string& recording_id);

private:
    // The recordings folder, made (0700) if it is missing.
    [[nodiscard]] Result<std::filesystem::path> recordings_dir();
    std::string new_recording_id() const;
    // Whole seconds of the file's playing time (at least 1), or of the wall
    // time since the start when the file cannot be read.
    std::uint64_t recorded_seconds(const RtspRecording& rec) const;
    // Notes, once, a recording whose ffmpeg ended before it was stopped.
    void note_early_end(const std::string& recording_id, RtspRecording& rec, const platform::ExitStatus& status);
    // Writes the note of a registered recording; the error text, or "".
    std::string write_note_of(const std::string& recording_id, const ActiveRecordingSession& active);

    Options options_;
    std::map<std::string, ActiveRecordingSession> sessions_;
    std::map<std::string, contracts::RecordingStatus> statuses_;
};

// The recording's ffmpeg command line (the program first); the RTSP time-out
// flag, when the build has one, goes before the input. Its progress on standard
// error says when it has opened the camera.
std::vector<std::string> recording_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url,
                                               const std::filesystem::path& output,
                                               const std::optional<std::string>& timeout_flag = std::nullopt);

// Whether an MP4 file holds media samples, by its top-level boxes: a fragment
// ("moof") or an "mdat" with content. None when the file is no sequence of boxes.
std::optional<bool> mp4_holds_samples(const std::filesystem::path& path);
// The sample entry of an MP4 file's first track ("avc1", "hev1"...); none when
// its index cannot be read.
std::optional<std::string> mp4_first_sample_entry(const std::filesystem::path& path);

inline constexpr std::string_view kNoPictureMessage = "No picture arrived from the camera; nothing was recorded.";

// The playing time of a media file by ffprobe's report; none when unknown.
std::optional<double> media_duration_seconds(const std::filesystem::path& path);

// Replaces a fragmented RTSP recording by its final copy with the index at the
// front (stream copy, first video stream), cut to `cut_to_sec` when given. H.265
// is tagged "hvc1", the tag the platform's player and previews need for HEVC in MP4.
// RECORDING_WRITE_FAILED "Unable to finalize the RTSP recording file. " with
// ffmpeg's words otherwise; the fragmented file then stays as it was.
[[nodiscard]] Status make_final_rtsp_file(const std::string& ffmpeg, const std::filesystem::path& file,
                                          std::optional<double> cut_to_sec);

// The longest a recording started now may be stored, in seconds: the page ends it
// at its limit (60 to 14400 s), or at its planned length (5 s to the limit) when
// the timed workflow is on, by timers of its own that stop while one of its
// dialogs holds its script; so the stored copy is cut there, however late the
// stop comes.
std::uint64_t longest_recording_sec(const contracts::AppSettings& settings);

// The shorter of two cuts; none when neither is given.
std::optional<double> shorter_cut(std::optional<double> a, std::optional<double> b);
// A length in whole seconds once cut (at least one).
std::uint64_t cut_seconds(std::uint64_t seconds, std::optional<double> cut_to_sec);
// Where a recording's picture size changes (a camera whose settings were
// changed while it was recorded): the times of the key frames that begin a
// new size, and the stream's codec as ffprobe names it. None when the size
// stays or the file cannot be read.
struct SizeChanges {
    std::vector<double> at_sec;
    std::string codec;
};
SizeChanges picture_size_changes(const std::filesystem::path& file);

// One size's part of a stopped RTSP recording, from the key frame at
// `from_sec` to just before `to_sec` (to the end when none), as an MP4 of its
// own whose header describes its pictures; an MP4 header describes one size.
// RECORDING_WRITE_FAILED as make_final_rtsp_file; nothing is left at `out`.
[[nodiscard]] Status make_rtsp_segment(const std::string& ffmpeg, const std::filesystem::path& file, double from_sec,
                                       std::optional<double> to_sec, std::string_view codec,
                                       const std::filesystem::path& out);

}  // namespace tarnivell::recorder
