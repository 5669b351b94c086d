/*
 * Keeps the preview state in maps keyed by session id and builds the RTSP relay: a loopback
 * listener, an ffmpeg child, a thread that follows its stderr and a thread that serves its stdout
 * to the viewer. Both threads are detached and share the RelayFeed with the map, so the feed
 * outlives its map entry while a thread still uses it. A relay is ended from two sides: the feed
 * is stopped, and the write end of its stop pipe is closed. The maps are not locked here, so
 * callers must not run the methods of one object at the same time.
 */
#include "preview/preview_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "rtsp_error/timeout_flags.hpp"
#include "util/log.hpp"
#include "util/os.hpp"
#include "util/text.hpp"

namespace tarnivell::preview {
namespace {

constexpr std::string_view kOpenFailed = codes::CAMERA_OPEN_FAILED;

// Port 0 lets the kernel pick a free port. The socket already listens when it is returned, so a
// viewer that connects before the relay thread runs waits in the backlog.
[[nodiscard]] Result<RelayListener> bind_relay_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(kOpenFailed, "Unable to reserve a local preview port. " + platform::os_error_text(errno));
    // From here each early return closes the socket through its owner.
    platform::Fd owned(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        return fail(kOpenFailed, "Unable to reserve a local preview port. " + platform::os_error_text(errno));
    }
    socklen_t len = sizeof addr;
    // Overwrites addr with the bound address, the only place the chosen port can be read. It comes
    // in network byte order, hence ntohs.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return fail(kOpenFailed, "Unable to read the local preview port. " + platform::os_error_text(errno));
    }
    return RelayListener{std::move(owned), ntohs(addr.sin_port)};
}

}  // namespace

void stop_rtsp_preview_child(platform::Child& child) {
    child.kill();
    child.wait();
}

// An empty lookup is replaced by the default one, so find_ffmpeg_ can be called without a check.
PreviewService::PreviewService(ToolLookup find_ffmpeg, std::chrono::milliseconds viewer_wait,
                               std::chrono::milliseconds stall_wait)
    : find_ffmpeg_(find_ffmpeg ? std::move(find_ffmpeg) : ToolLookup(&rtsp_error::find_ffmpeg_binary)),
      viewer_wait_(viewer_wait),
      stall_wait_(stall_wait) {}

PreviewService::~PreviewService() {
    shutdown();
}

// Stops each feed before its entry goes. Both maps are empty afterwards, so the destructor's call
// after an explicit shutdown does nothing more. The handles, modes and mirrors stay.
void PreviewService::shutdown() {
    for (auto& [session_id, feed] : rtsp_children_) feed->stop();
    rtsp_children_.clear();
    relay_stops_.clear();
}

std::optional<pid_t> PreviewService::relay_child_pid_for_tests(const std::string& session_id) const {
    auto child = rtsp_children_.find(session_id);
    if (child == rtsp_children_.end()) return std::nullopt;
    return child->second->pid();
}

// A field stays empty when its setter was not called for the session. Starting a preview again
// under the same id does not reset them; stop_preview does.
PreviewService::ViewSettings PreviewService::view_settings_for_tests(const std::string& session_id) const {
    ViewSettings out;
    if (auto mirror = mirrors_.find(session_id); mirror != mirrors_.end()) out.mirror = mirror->second;
    if (auto mode = modes_.find(session_id); mode != modes_.end()) out.mode = mode->second;
    return out;
}

// Erasing the entry destroys the write end and so closes it, which is the signal itself. Without
// an entry, as for a first-frame preview, nothing happens.
void PreviewService::release_relay(const std::string& session_id) {
    relay_stops_.erase(session_id);
}

Result<contracts::PreviewHandle> PreviewService::start_rtsp_mjpeg_preview(
    const std::string& session_id, const std::string& url, const std::optional<contracts::AuthCredentials>& auth,
    const contracts::PreviewOptions& options) {
    return start_rtsp_mjpeg_preview(session_id, url, auth, options, find_ffmpeg_());
}

// Whatever can return an error comes before the maps are touched, so a failed restart leaves the
// session's earlier preview running and registered.
Result<contracts::PreviewHandle> PreviewService::start_rtsp_mjpeg_preview(
    const std::string& session_id, const std::string& url, const std::optional<contracts::AuthCredentials>& auth,
    const contracts::PreviewOptions& options, const std::optional<std::string>& ffmpeg) {
    const RelayProfile profile = relay_profile(options);
    if (!ffmpeg) {
        return fail(kOpenFailed,
                    "RTSP preview requires ffmpeg, but no local ffmpeg binary was found on this computer.");
    }
    const std::string input_url = rtsp_error::apply_rtsp_auth(url, auth);

    // Bound before ffmpeg is started: the URL needs the port, and a failure here leaves no child
    // to clean up.
    auto listener = bind_relay_listener();
    if (!listener) return std::unexpected(listener.error());
    const std::string stream_url = fmt::format("http://127.0.0.1:{}/rtsp-preview-{}.mjpeg", listener->port, session_id);
    const std::string filter = relay_filter(profile);
    log::write(fmt::format("[preview] starting RTSP MJPEG relay {} {} profile_width={} profile_fps={} {}",
                           log::kv("session_id", session_id),
                           log::kv("stream_url", stream_url),
                           profile.width,
                           profile.fps,
                           log::kv("filter", filter)));

    platform::SpawnOptions spawn_options;
    spawn_options.stdin_mode = platform::Stdio::null;
    spawn_options.stdout_mode = platform::Stdio::piped;
    spawn_options.stderr_mode = platform::Stdio::piped;
    const auto timeout_flag = rtsp_error::long_run_timeout_flag(*ffmpeg);
    // Not an error: the relay starts all the same, and the argument builder gets the empty value.
    if (!timeout_flag) {
        log::write(fmt::format("[preview] ffmpeg supports none of the RTSP timeout flags {}",
                               log::kv("session_id", session_id)));
    }
    auto argv = relay_ffmpeg_args(*ffmpeg, input_url, filter, timeout_flag);
    auto child = platform::spawn(argv, spawn_options);
    if (!child) {
        rtsp_error::forget_tool(*ffmpeg);
        return fail(kOpenFailed, "Unable to start the RTSP preview stream worker. " + child.error().message);
    }

    // The pipes and the exit watch must be taken while the child is still here; it moves into the
    // feed below.
    platform::Fd out = child->take_stdout();
    if (!out) {
        stop_rtsp_preview_child(*child);
        return fail(kOpenFailed, "Unable to attach RTSP preview stream output.");
    }
    platform::Fd err = child->take_stderr();
    platform::Fd watch = child->exit_watch();
    // The feed also takes the arguments and options, which a restart of ffmpeg needs. argv is
    // moved only now because spawn has used it.
    auto feed = std::make_shared<RelayFeed>(std::move(*child), std::move(argv), spawn_options);
    if (err) {
        try {
            std::thread([err = std::move(err), id = session_id, input_url, watch = std::move(watch), feed]() mutable {
                util::name_this_thread("rtsp-ffmpeg-stderr-" + id);
                follow_relay_ffmpeg(feed, std::move(err), std::move(watch), id, input_url);
            }).detach();
        } catch (const std::system_error& error) {
            // Only the log lines are lost.
            log::write(fmt::format("[preview] ffmpeg output not logged {} {}",
                                   log::kv("session_id", session_id),
                                   log::kv("error", error.what())));
        }
    }
    int stop_pipe[2] = {-1, -1};
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        feed->stop();
        return fail(kOpenFailed, "Unable to start RTSP preview relay thread. " + platform::os_error_text(errno));
    }
    // Both ends get an owner at once, so the error path below closes them.
    platform::Fd stop_read(stop_pipe[0]);
    platform::Fd stop_write(stop_pipe[1]);
    try {
        // The listener, stdout and the read end move into the thread, which then owns them. The
        // waits are copied and the feed is shared, so the thread uses nothing of this service
        // object and may outlive it.
        std::thread([listen_fd = std::move(listener->fd),
                     out = std::move(out),
                     id = session_id,
                     stopped = std::move(stop_read),
                     wait = viewer_wait_,
                     stall = relay_stall_wait(profile, stall_wait_),
                     feed]() mutable {
            util::name_this_thread("rtsp-mjpeg-relay-" + id);
            serve_rtsp_mjpeg_stdout(std::move(listen_fd), std::move(out), id, std::move(stopped), wait, stall, [feed] {
                return feed->take_next_output();
            });
        }).detach();
    } catch (const std::system_error& e) {
        // The child runs but is not in the map yet, so shutdown() would not find it; it has to be
        // stopped here.
        feed->stop();
        return fail(kOpenFailed, std::string("Unable to start RTSP preview relay thread. ") + e.what());
    }

    // The new relay is complete, so the earlier one can go. Its entry must be erased because
    // emplace does not replace an existing key.
    if (auto earlier = rtsp_children_.find(session_id); earlier != rtsp_children_.end()) {
        earlier->second->stop();
        rtsp_children_.erase(earlier);
    }
    // Must come before the emplace for the same reason: with the old write end still in the map,
    // the new one would be closed on return and would end the new relay.
    release_relay(session_id);
    rtsp_children_.emplace(session_id, std::move(feed));
    relay_stops_.emplace(session_id, std::move(stop_write));

    contracts::PreviewHandle handle{session_id, "mjpeg-stream", std::nullopt, stream_url};
    // The service keeps a clone, and the caller gets the handle itself.
    previews_.insert_or_assign(session_id, handle.clone());
    return handle;
}

// Erasing the handle doubles as the existence check, so a second stop of the same session fails.
Status PreviewService::stop_preview(const std::string& session_id) {
    if (previews_.erase(session_id) == 0) {
        return fail(codes::CAMERA_DEVICE_LOST, "Cannot stop preview because the preview session no longer exists.");
    }
    if (auto child = rtsp_children_.find(session_id); child != rtsp_children_.end()) {
        child->second->stop();
        rtsp_children_.erase(child);
    }
    release_relay(session_id);
    modes_.erase(session_id);
    mirrors_.erase(session_id);
    return {};
}

// Only records the value; a running ffmpeg keeps the filter it was started with.
Status PreviewService::set_mirror(const std::string& session_id, bool enabled) {
    if (!previews_.contains(session_id)) {
        return fail(codes::UNSUPPORTED_RESOLUTION, "Mirror toggles require an active preview session in the scaffold.");
    }
    mirrors_.insert_or_assign(session_id, enabled);
    return {};
}

// Recorded like the mirror flag, and likewise refused without a preview, so no entry appears for
// an unknown session.
Status PreviewService::set_preview_mode(const std::string& session_id, contracts::PreviewMode mode) {
    if (!previews_.contains(session_id)) {
        return fail(kOpenFailed, "Preview mode can only be updated for an active preview session.");
    }
    modes_.insert_or_assign(session_id, mode);
    return {};
}

}  // namespace tarnivell::preview
