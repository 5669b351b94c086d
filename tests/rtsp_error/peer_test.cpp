// The shared RTSP test peer itself: it comes up on loopback and goes away.
#include "../peers/rtsp_server.hpp"

#include <gtest/gtest.h>

namespace tarnivell::testing {
namespace {

bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST(RtspTestPeer, StartsOnLoopbackAndStops) {
    auto server = RtspTestServer::start({.auth = "admin:secret"});
    ASSERT_TRUE(server) << server.error();
    EXPECT_TRUE(server->url().starts_with("rtsp://127.0.0.1:"));
    EXPECT_TRUE(server->url().ends_with("/test"));
    EXPECT_EQ(server->url_with("admin:secret"), "rtsp://admin:secret@" + server->host_port() + "/test");
    EXPECT_TRUE(accepts_connections(server->port()));
    const auto port = server->port();
    server->stop();
    EXPECT_FALSE(accepts_connections(port));
    EXPECT_FALSE(accepts_connections(refused_loopback_port()));
}

}  // namespace
}  // namespace tarnivell::testing
