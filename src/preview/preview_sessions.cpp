// The two operations that depend on what a session stands for.
#include "preview/preview_service.hpp"

#include "camera/camera_service.hpp"
#include "camera/preview_frames.hpp"
#include "util/text.hpp"

namespace tarnivell::preview {

// The lookup may have to start a tool, so it runs only for an RTSP session with a usable id. A
// blank id goes on without it and gets its error from the overload below.
Result<contracts::PreviewHandle> PreviewService::start_preview(const std::string& session_id,
                                                               const camera::ResolvedSession& session,
                                                               const contracts::PreviewOptions& options) {
    const bool needs_relay = session.rtsp() != nullptr && !util::is_blank(session_id);
    return start_preview(session_id, session, options, needs_relay ? find_ffmpeg_() : std::nullopt);
}

// Checks the id itself because callers may enter here directly. For an RTSP session an empty
// relay_ffmpeg becomes the error about the missing binary.
Result<contracts::PreviewHandle> PreviewService::start_preview(const std::string& session_id,
                                                               const camera::ResolvedSession& session,
                                                               const contracts::PreviewOptions& options,
                                                               const std::optional<std::string>& relay_ffmpeg) {
    if (util::is_blank(session_id)) return fail(codes::CAMERA_OPEN_FAILED, "sessionId is required to start preview.");
    if (const auto* rtsp = session.rtsp()) {
        return start_rtsp_mjpeg_preview(session_id, rtsp->url, rtsp->auth, options, relay_ffmpeg);
    }

    // What is not RTSP is taken for a local camera, so session.uvc() must not be null here. A
    // failed capture returns before previews_ is touched.
    auto frame = camera::capture_first_frame(session.uvc()->index);
    if (!frame) return std::unexpected(frame.error());
    return start_first_frame_preview(session_id, std::move(*frame));
}

// Needs no child, thread or port: the frame travels inside the handle and the stream URL stays
// empty. A handle already stored for the session is replaced.
contracts::PreviewHandle PreviewService::start_first_frame_preview(const std::string& session_id,
                                                                   std::string first_frame_data_url) {
    contracts::PreviewHandle handle{session_id, "first-frame", std::move(first_frame_data_url), std::nullopt};
    previews_.insert_or_assign(session_id, handle.clone());
    return handle;
}

// Stores nothing: a handle in previews_ keeps the frame it was started with.
Result<std::string> PreviewService::capture_preview_frame(const std::string& session_id,
                                                          const camera::ResolvedSession& session) {
    if (util::is_blank(session_id)) return fail(codes::CAMERA_OPEN_FAILED, "sessionId is required to refresh preview.");
    // Both frame functions answer with the whole data URL.
    if (const auto* rtsp = session.rtsp()) return camera::capture_rtsp_frame(rtsp->url, rtsp->auth);
    return camera::capture_first_frame(session.uvc()->index);
}

}  // namespace tarnivell::preview
