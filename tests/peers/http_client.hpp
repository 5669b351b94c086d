#pragma once

// A raw-socket HTTP client for loopback tests: exact bytes in, exact bytes out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace tarnivell::testing {

class RawClient {
public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { close(); }

    bool connect(std::uint16_t port) {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Reads until `want` bytes arrived, the peer closed, or `limit` passed.
    std::string read(std::size_t want, std::chrono::milliseconds limit) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < want) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, want - out.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;
                reset_ = n < 0 && errno == ECONNRESET;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Reads until the peer closes (or `limit` passes).
    std::string read_to_end(std::chrono::milliseconds limit) { return read(SIZE_MAX, limit); }
    bool peer_closed() const { return closed_; }
    // The peer ended the connection with a reset rather than a close.
    bool peer_reset() const { return reset_; }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        closed_ = false;
        reset_ = false;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    bool reset_ = false;
};

// Connects to a preview relay's stream URL (http://127.0.0.1:{port}/...) and
// asks for it: the status line of the answer, or "" when none came in `limit`.
inline std::string open_relay_stream(RawClient& viewer, const std::string& stream_url,
                                     std::chrono::milliseconds limit) {
    const std::string prefix = "http://127.0.0.1:";
    if (!stream_url.starts_with(prefix)) return {};
    if (!viewer.connect(static_cast<std::uint16_t>(std::stoi(stream_url.substr(prefix.size()))))) return {};
    viewer.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return viewer.read(139, limit).substr(0, 17);
}

// True when a connection to the port is refused; retried for up to `limit`
// because the server closes its listener on a thread of its own.
inline bool becomes_refused(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        RawClient c;
        if (!c.connect(port)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tarnivell::testing
