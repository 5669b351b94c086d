#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"
#include "contracts/source.hpp"
#include "platform/process.hpp"
#include "preview/relay.hpp"
#include "preview/relay_feed.hpp"

// Per source session: the live preview the page asked for. A local camera
// gets one first frame ("first-frame"); an RTSP source gets an ffmpeg child
// whose MJPEG output is relayed on 127.0.0.1 ("mjpeg-stream").
namespace tarnivell::camera {
struct ResolvedSession;
}

namespace tarnivell::preview {

class PreviewService {
public:
    using ToolLookup = std::function<std::optional<std::string>()>;

    // `find_ffmpeg` defaults to the lenient ffmpeg lookup; `viewer_wait` is
    // how long a relay waits for its viewer.
    explicit PreviewService(ToolLookup find_ffmpeg = {}, std::chrono::milliseconds viewer_wait = kRelayViewerWait,
                            std::chrono::milliseconds stall_wait = kRelayStallWait);
    static PreviewService make_default() { return PreviewService(); }

    PreviewService(const PreviewService&) = delete;
    PreviewService& operator=(const PreviewService&) = delete;
    // Kills and reaps every relay child (see shutdown()).
    ~PreviewService();

    [[nodiscard]] Result<contracts::PreviewHandle> start_preview(const std::string& session_id,
                                                                 const camera::ResolvedSession& session,
                                                                 const contracts::PreviewOptions& options);
    // The same with the relay's ffmpeg already looked up by the caller (see
    // relay_tool_lookup()); a local camera does not use it.
    [[nodiscard]] Result<contracts::PreviewHandle> start_preview(const std::string& session_id,
                                                                 const camera::ResolvedSession& session,
                                                                 const contracts::PreviewOptions& options,
                                                                 const std::optional<std::string>& relay_ffmpeg);
    // The local-camera half of start_preview, with the first frame already taken (for a
    // caller that takes it without the preview lock).
    [[nodiscard]] contracts::PreviewHandle start_first_frame_preview(const std::string& session_id,
                                                                     std::string first_frame_data_url);
    // The RTSP half of start_preview.
    [[nodiscard]] Result<contracts::PreviewHandle> start_rtsp_mjpeg_preview(
        const std::string& session_id, const std::string& url, const std::optional<contracts::AuthCredentials>& auth,
        const contracts::PreviewOptions& options);
    [[nodiscard]] Result<contracts::PreviewHandle> start_rtsp_mjpeg_preview(
        const std::string& session_id, const std::string& url, const std::optional<contracts::AuthCredentials>& auth,
        const contracts::PreviewOptions& options, const std::optional<std::string>& ffmpeg);
    // The relay's ffmpeg lookup, for a caller that runs it without the preview
    // lock: a lookup may have to start the tool, and previews started together
    // should not queue behind it.
    ToolLookup relay_tool_lookup() const { return find_ffmpeg_; }
    [[nodiscard]] Status stop_preview(const std::string& session_id);
    [[nodiscard]] Status set_mirror(const std::string& session_id, bool enabled);
    [[nodiscard]] Status set_preview_mode(const std::string& session_id, contracts::PreviewMode mode);

    // One fresh frame as a JPEG data URL; reads no state, so callers hold no lock.
    [[nodiscard]] static Result<std::string> capture_preview_frame(const std::string& session_id,
                                                                   const camera::ResolvedSession& session);

    // Application exit: every relay ffmpeg is killed and reaped, so its relay
    // thread sees the pipe close and releases its port.
    void shutdown();

    // Whether the session has a preview (started and not stopped since).
    bool has_preview(const std::string& session_id) const { return previews_.contains(session_id); }

    // The relay ffmpeg of the session (none: no relay), for tests and
    // benchmarks that watch the child itself.
    std::optional<pid_t> relay_child_pid_for_tests(const std::string& session_id) const;
    // What set_mirror and set_preview_mode left for the session (nothing after
    // its stop). The page keeps its own copy; only tests read this one.
    struct ViewSettings {
        std::optional<bool> mirror;
        std::optional<contracts::PreviewMode> mode;
    };
    ViewSettings view_settings_for_tests(const std::string& session_id) const;

private:
    // Ends the relay thread of the session that still waits for its viewer.
    void release_relay(const std::string& session_id);

    ToolLookup find_ffmpeg_;
    std::chrono::milliseconds viewer_wait_;
    std::chrono::milliseconds stall_wait_;
    // Per relay the write end of a pipe whose closing tells its thread that
    // the preview was stopped or replaced.
    std::map<std::string, platform::Fd> relay_stops_;
    std::map<std::string, contracts::PreviewHandle> previews_;
    std::map<std::string, contracts::PreviewMode> modes_;
    std::map<std::string, bool> mirrors_;
    // The relay ffmpeg of each RTSP preview (restarted when its camera changes
    // its picture size).
    std::map<std::string, std::shared_ptr<RelayFeed>> rtsp_children_;
};

// Kills the relay child (SIGKILL; nothing once reaped) and waits for it.
void stop_rtsp_preview_child(platform::Child& child);

}  // namespace tarnivell::preview
