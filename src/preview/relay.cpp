#include "preview/relay.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/media_tools.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"

namespace tarnivell::preview {
namespace {

bool send_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One read of at most 1024 bytes, waiting at most kRelayRequestWaitMs; a
// silent, failing or closed connection gives "".
std::string receive_request(int fd) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kRelayRequestWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return {};
    std::array<char, 1024> buf{};
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    return {buf.data(), static_cast<size_t>(n)};
}

// A live stream has no natural end: when the camera's stream ends, the viewer's
// connection is reset rather than closed, so the viewer sees the picture break off
// (after a plain close a viewer keeps the last picture, or its empty frame, as if
// the camera were still there). What was sent is let out first, for at most a second.
void abort_stream(int fd) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int queued = 0;
    while (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < give_up) {
        ::poll(nullptr, 0, 10);
    }
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

std::string id_kv(const std::string& session_id) {
    return log::kv("session_id", session_id);
}

}  // namespace

RelayProfile relay_profile(const contracts::PreviewOptions& options) {
    RelayProfile profile;
    if (options.resolution) {
        std::string_view text = util::trim(*options.resolution);
        text = text.substr(0, text.find('x'));
        auto width = util::parse_u32(text, util::LeadingPlus::allowed);
        profile.width = (width && *width != 0) ? *width : 960;
    }
    profile.fps = options.fps ? std::max<std::uint32_t>(*options.fps, 1) : 6;
    return profile;
}

std::chrono::milliseconds relay_stall_wait(const RelayProfile& profile, std::chrono::milliseconds floor) {
    const auto frames = std::chrono::milliseconds(kRelayStallFrames * 1000 / std::max<std::uint32_t>(profile.fps, 1));
    return std::max(floor, frames);
}

std::string relay_filter(const RelayProfile& profile) {
    return fmt::format("fps={},scale=min({}\\,iw):-2", profile.fps, profile.width);
}

std::vector<std::string> relay_ffmpeg_args(const std::string& ffmpeg, const std::string& input_url,
                                           const std::string& filter, const std::optional<std::string>& timeout_flag) {
    // An analysis of "0" is ffmpeg's default of five seconds' worth of pictures, which a
    // slow camera takes far longer than that to bring.
    // Warnings, tagged, for the one that tells of a new picture size; the filters are
    // kept at a change, so ffmpeg says so rather than quietly squeezing the picture.
    std::vector<std::string> args =
        platform::ffmpeg_command(ffmpeg, {"-fflags", "nobuffer", "-flags", "low_delay"}, "level+warning");
    for (const char* a : {"-reinit_filter", "0"}) args.emplace_back(a);
    rtsp_error::append_rtsp_analysis_bounds(args);
    if (timeout_flag) {
        args.push_back(*timeout_flag);
        args.emplace_back(kRelayReadTimeoutMicros);
    }
    for (const char* a : {"-rtsp_transport", "tcp", "-i"}) args.emplace_back(a);
    args.push_back(input_url);
    for (const char* a : {"-an", "-vf"}) args.emplace_back(a);
    args.push_back(filter);
    for (const char* a : {"-q:v", "9", "-f", "mpjpeg", "pipe:1"}) args.emplace_back(a);
    return args;
}

std::string first_request_line(std::string_view request) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

RelayRequest parse_relay_request(std::string_view received) {
    const std::string text = util::utf8_lossy(received);
    return RelayRequest{first_request_line(text), text.starts_with("GET ")};
}

void serve_rtsp_mjpeg_stdout(platform::Fd listener, platform::Fd ffmpeg_stdout, const std::string& session_id,
                             platform::Fd stopped, std::chrono::milliseconds viewer_wait,
                             std::chrono::milliseconds stall_wait, const std::function<platform::Fd()>& next_output) {
    // Waits for a viewer even after ffmpeg has ended (an unreachable camera):
    // the viewer then sees the head and the end of the stream. Nobody coming
    // for viewer_wait, or the preview stopped, closes the port.
    const auto give_up = std::chrono::steady_clock::now() + viewer_wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        std::array<pollfd, 2> fds{{{listener.get(), POLLIN, 0}, {stopped.get(), POLLIN, 0}}};
        int ready = left.count() > 0
                        ? ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 60'000)))
                        : 0;
        if (ready < 0) {
            if (errno == EINTR) continue;
            log::write(fmt::format("[preview] RTSP MJPEG relay ended {} {}",
                                   id_kv(session_id),
                                   log::kv("error", platform::os_error_text(errno))));
            return;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 ||
            (ready == 0 && std::chrono::steady_clock::now() >= give_up)) {
            log::write(fmt::format("[preview] RTSP MJPEG relay closed without a viewer {}", id_kv(session_id)));
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;

        int conn_fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            log::write(fmt::format("[preview] RTSP MJPEG relay ended {} {}",
                                   id_kv(session_id),
                                   log::kv("error", platform::os_error_text(errno))));
            return;
        }
        platform::Fd conn(conn_fd);
        const RelayRequest request = parse_relay_request(receive_request(conn.get()));
        log::write(fmt::format(
            "[preview] RTSP MJPEG relay request {} {}", id_kv(session_id), log::kv("request", request.line)));
        int error = 0;
        if (!request.wants_stream) {
            send_all(conn.get(), kRelayRefusal, error);
            continue;
        }
        if (!send_all(conn.get(), kRelayStreamHead, error)) return;
        log::write(fmt::format("[preview] RTSP MJPEG relay streaming {}", id_kv(session_id)));

        std::array<char, 65536> buf{};
        std::uint64_t copied = 0;
        // Bytes of the current ffmpeg; a new one is given the time to come up its first did.
        std::uint64_t fed = 0;
        bool drop_boundary = false;
        for (;;) {
            if (fed > 0) {
                pollfd out{ffmpeg_stdout.get(), POLLIN, 0};
                const int waited = ::poll(&out, 1, static_cast<int>(stall_wait.count()));
                if (waited < 0 && errno == EINTR) continue;
                if (waited == 0) {
                    log::write(fmt::format("[preview] RTSP MJPEG relay stalled {} bytes={} ms={}",
                                           id_kv(session_id),
                                           copied,
                                           stall_wait.count()));
                    abort_stream(conn.get());
                    return;
                }
            }
            ssize_t n = ::read(ffmpeg_stdout.get(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 && next_output) {
                if (platform::Fd next = next_output()) {
                    ffmpeg_stdout = std::move(next);
                    fed = 0;
                    drop_boundary = true;
                    log::write(fmt::format("[preview] RTSP MJPEG relay follows a restarted ffmpeg {} bytes={}",
                                           id_kv(session_id),
                                           copied));
                    continue;
                }
            }
            if (n == 0) {
                log::write(fmt::format("[preview] RTSP MJPEG relay ended {} bytes={}", id_kv(session_id), copied));
                abort_stream(conn.get());
                return;
            }
            if (n < 0) error = errno;
            std::string_view bytes(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
            if (drop_boundary && n > 0) {
                // The ended ffmpeg closed its last part with the boundary; a second one
                // would make an empty part.
                constexpr std::string_view boundary = "--ffmpeg\r\n";
                if (bytes.starts_with(boundary)) bytes.remove_prefix(boundary.size());
                drop_boundary = false;
            }
            if (n < 0 || !send_all(conn.get(), bytes, error)) {
                log::write(fmt::format("[preview] RTSP MJPEG relay ended {} {}",
                                       id_kv(session_id),
                                       log::kv("error", platform::os_error_text(error))));
                return;
            }
            copied += bytes.size();
            fed += static_cast<std::uint64_t>(n);
        }
    }
}

void log_ffmpeg_stderr(platform::Fd ffmpeg_stderr, std::string session_id, std::string input_url,
                       const std::function<void()>& on_size_change) {
    std::string pending;
    std::array<char, 8192> buf{};
    bool size_changed = false;
    // ffmpeg's "Last message repeated" follows a line it repeats; it goes where that went.
    bool last_logged = true;
    auto emit = [&](std::string_view whole) {
        if (!util::is_valid_utf8(whole)) return false;  // not UTF-8: the reader stops
        std::string line(whole);
        bool below_error = false;
        for (std::string_view level :
             {"[warning] ", "[info] ", "[verbose] ", "[debug] ", "[trace] ", "[error] ", "[fatal] ", "[panic] "}) {
            const auto at = line.find(level);
            if (at == std::string::npos || (at != 0 && line[at - 1] != ' ')) continue;
            below_error = level[1] != 'e' && level[1] != 'f' && level[1] != 'p';
            line.erase(at, level.size());
            break;
        }
        if (below_error && !size_changed && line.find(kRelaySizeChangeWarning) != std::string::npos) {
            size_changed = true;
            if (on_size_change) on_size_change();
        }
        if (below_error || (!last_logged && util::trim(line).starts_with("Last message repeated"))) {
            last_logged = false;
            return true;
        }
        last_logged = true;
        log::write(fmt::format(
            "[preview] RTSP ffmpeg stderr {} {}", id_kv(session_id), rtsp_error::mask_rtsp_secrets(line, input_url)));
        return true;
    };
    for (;;) {
        ssize_t n = ::read(ffmpeg_stderr.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf.data(), static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string_view line(pending.data(), nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!emit(line)) return;
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) emit(pending);
}

}  // namespace tarnivell::preview
