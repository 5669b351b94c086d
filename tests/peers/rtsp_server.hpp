#pragma once

// Test peers for the RTSP side, shared by every test that needs a camera:
//
//   auto server = tarnivell::testing::RtspTestServer::start({.auth = "admin:secret"});
//   ASSERT_TRUE(server) << server.error();
//   server->url();                        // rtsp://127.0.0.1:<port>/test
//   server->url_with("admin:secret");     // rtsp://admin:secret@127.0.0.1:<port>/test
//   server->pause();                      // frozen: a camera that falls silent
//   server->stop();                       // or let it go out of scope
//
// RtspTestServer runs tests/peers/rtsp_server.py (GStreamer's RTSP server,
// system /usr/bin/python3) on 127.0.0.1 with a port of the system's choice.
// SilentTcpListener accepts connections and never answers (time-outs);
// refused_loopback_port() gives a port with nothing listening. The server is
// started through the process runner like every other child, with a private HOME
// and XDG folders of its own: GStreamer keeps its plugin registry in the cache
// folder, which is not the caller's (GST_REGISTRY, when the test command sets it,
// names a registry shared by the run's peers, so each start skips the plugin scan).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/temp_dir.hpp"
#include "platform/process.hpp"

namespace tarnivell::testing {

class RtspTestServer {
public:
    struct Options {
        std::string auth;  // "user:pass", empty: no authentication
        // Further "user:pass" pairs that are let in too (the user name holds no ":").
        std::vector<std::string> more_auth = {};
        std::string mount = "/test";
        std::string size = "320x240";
        int fps = 15;
        // `fps` pictures every `fps_seconds` seconds: {1, 2} is a camera at 0.5 fps.
        int fps_seconds = 1;
        // This many seconds after the camera's first stream began, every stream's
        // picture takes `resize` (a later client gets it from its start).
        double resize_after_s = 0;
        std::string resize{};
        bool udp_only = false;       // a TCP transport is answered 461
        std::string codec = "h264";  // or "h265"
    };

    static std::expected<RtspTestServer, std::string> start(const Options& options) { return start_impl(options); }
    static std::expected<RtspTestServer, std::string> start() { return start_impl(Options{}); }

    RtspTestServer(RtspTestServer&&) noexcept = default;
    RtspTestServer& operator=(RtspTestServer&&) = delete;
    ~RtspTestServer() { stop(); }

    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
    // The URL with "user:pass@" inserted after the scheme.
    std::string url_with(const std::string& userinfo) const { return "rtsp://" + userinfo + "@" + url_.substr(7); }

    // Freezes the server (SIGSTOP): its connections stay open and fall
    // silent, as a camera that hangs. resume() lets it go on.
    void pause() {
        if (child_) child_->signal(SIGSTOP);
    }
    void resume() {
        if (child_) child_->signal(SIGCONT);
    }

    // Kills the server and reaps it.
    void stop() {
        if (child_) {
            child_->kill();
            child_->wait();
            child_.reset();
        }
    }

private:
    RtspTestServer() = default;

    static std::expected<RtspTestServer, std::string> start_impl(const Options& options) {
        std::vector<std::string> args{"/usr/bin/python3",
                                      std::string(TARNIVELL_TEST_PEERS_DIR) + "/rtsp_server.py",
                                      "--mount",
                                      options.mount,
                                      "--size",
                                      options.size,
                                      "--fps",
                                      std::to_string(options.fps) + "/" + std::to_string(options.fps_seconds),
                                      "--codec",
                                      options.codec};
        if (!options.resize.empty()) {
            args.insert(args.end(),
                        {"--resize-after", std::to_string(options.resize_after_s), "--resize", options.resize});
        }
        if (options.udp_only) args.emplace_back("--udp-only");
        if (!options.auth.empty()) {
            args.push_back("--auth");
            args.push_back(options.auth);
        }
        for (const std::string& pair : options.more_auth) {
            args.push_back("--auth");
            args.push_back(pair);
        }
        RtspTestServer server;
        server.home_ = std::make_unique<test::TempDir>("tarnivell-rtsp-home");
        const std::string home = server.home_->str();
        platform::SpawnOptions spawn_options;
        spawn_options.env = {{"HOME", home},
                             {"XDG_CACHE_HOME", home + "/.cache"},
                             {"XDG_CONFIG_HOME", home + "/.config"},
                             {"XDG_DATA_HOME", home + "/.local/share"}};
        spawn_options.stdin_mode = platform::Stdio::piped;  // the server ends when this closes
        spawn_options.stdout_mode = platform::Stdio::piped;
        spawn_options.stderr_mode = platform::Stdio::inherit;
        auto child = platform::spawn(args, spawn_options);
        if (!child) return std::unexpected("spawn rtsp_server.py: " + child.error().message);
        server.child_.emplace(std::move(*child));

        // Wait (bounded) for the READY line: Python and GStreamer start in about a second
        // on a quiet machine and in tens of seconds with every core busy.
        const int out = server.child_->stdout_fd();
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        const std::string ready = "READY ";
        auto nl = line.find('\n');
        if (nl == std::string::npos || !line.starts_with(ready)) {
            return std::unexpected("rtsp_server.py did not become ready: '" + line + "'");
        }
        server.url_ = line.substr(ready.size(), nl - ready.size());
        auto colon = server.url_.rfind(':');
        auto slash = server.url_.find('/', colon);
        server.port_ = static_cast<std::uint16_t>(std::stoi(server.url_.substr(colon + 1, slash - colon - 1)));
        return server;
    }

    std::unique_ptr<test::TempDir> home_;  // outlives the child: stop() runs first
    std::optional<platform::Child> child_;
    std::string url_;
    std::uint16_t port_ = 0;
};

// Binds and listens on 127.0.0.1 with a free port, accepts connections in the
// kernel's backlog and never reads or writes: a camera that is silent.
class SilentTcpListener {
public:
    SilentTcpListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
        }
    }
    SilentTcpListener(const SilentTcpListener&) = delete;
    SilentTcpListener& operator=(const SilentTcpListener&) = delete;
    ~SilentTcpListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/test") const {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (bound once, then released), so a
// connection to it is refused.
inline std::uint16_t refused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace tarnivell::testing
