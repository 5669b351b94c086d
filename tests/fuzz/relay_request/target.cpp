// The relay's request reader, through the relay itself over loopback TCP: the
// input is what a viewer sends; a request starting "GET " gets the stream head
// and then ffmpeg's bytes unchanged, anything else the refusal, and the relay
// ends once ffmpeg's pipe closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz_support.hpp"
#include "preview/relay.hpp"

using namespace tarnivell;

namespace {

constexpr std::string_view kFfmpegBytes = "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: 4\r\n\r\nJPEG\r\n";
// The relay reads one request of at most this many bytes and drops the rest.
constexpr std::size_t kRequestBytes = 1024;

// One listening socket for the whole run; each relay gets a copy to close.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        FUZZ_CHECK(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                   ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    }
};

// Up to `limit` bytes, or everything until the relay closes the connection.
// (libFuzzer's time-out alarm interrupts blocking calls.)
std::string read_from(int fd, std::size_t limit = SIZE_MAX) {
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - out.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // More than one read's worth would be cut off (and reset the connection) by design.
    const std::string_view request = fuzz::as_text(data, std::min(size, kRequestBytes));
    static const Listener listener;

    int pipe_fds[2];
    FUZZ_CHECK(::pipe2(pipe_fds, O_CLOEXEC) == 0);
    platform::Fd ffmpeg_out(pipe_fds[1]);
    // The preview is never stopped here (the write end of `stopped` stays open), and a relay that
    // refused its one caller gives up waiting for another soon.
    int stop_fds[2];
    FUZZ_CHECK(::pipe2(stop_fds, O_CLOEXEC) == 0);
    platform::Fd keep_running(stop_fds[1]);
    std::thread relay(preview::serve_rtsp_mjpeg_stdout,
                      platform::Fd(::dup(listener.fd)),
                      platform::Fd(pipe_fds[0]),
                      std::string("fuzz"),
                      platform::Fd(stop_fds[0]),
                      std::chrono::milliseconds(200),
                      preview::kRelayStallWait);

    platform::Fd viewer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FUZZ_CHECK(::connect(viewer.get(), reinterpret_cast<const sockaddr*>(&listener.addr), sizeof listener.addr) == 0);
    FUZZ_CHECK(send_all(viewer.get(), request));
    ::shutdown(viewer.get(), SHUT_WR);

    // ffmpeg's pipe stays open until the relay has answered: a relay whose pipe
    // has closed serves nobody any more.
    if (request.starts_with("GET ")) {
        FUZZ_CHECK(read_from(viewer.get(), preview::kRelayStreamHead.size()) == preview::kRelayStreamHead);
        FUZZ_CHECK(::write(ffmpeg_out.get(), kFfmpegBytes.data(), kFfmpegBytes.size()) ==
                   static_cast<ssize_t>(kFfmpegBytes.size()));
        ffmpeg_out.reset();
        FUZZ_CHECK(read_from(viewer.get()) == kFfmpegBytes);
    } else {
        FUZZ_CHECK(read_from(viewer.get()) == preview::kRelayRefusal);
        ffmpeg_out.reset();
    }
    relay.join();
    return 0;
}
