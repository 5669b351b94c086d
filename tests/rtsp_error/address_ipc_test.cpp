// RTSP addresses through tarnivell-ipc against the loopback RTSP server: an
// "@" in the query leaves the credentials going in and the host readable in
// the failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

testing::IpcSession::Reply open(testing::IpcSession& ipc, const std::string& url, const std::string& user,
                                const std::string& password) {
    return ipc.call(
        "open_rtsp_source",
        Json{{"url", url}, {"auth", {{"username", user}, {"password", password}}}, {"displayName", "Cam"}}.dump());
}

testing::IpcSession::Reply snapshot(testing::IpcSession& ipc, const testing::IpcSession::Reply& opened) {
    return ipc.call("take_snapshot",
                    Json{{"sessionId", opened.value["sessionId"]}, {"options", Json::object()}}.dump());
}

TEST(RtspAddressIpc, AnAtInTheQueryKeepsTheCredentialsAndTheHost) {
    auto server = testing::RtspTestServer::start({.auth = "admin:secret"});
    ASSERT_TRUE(server) << server.error();
    testing::IpcSession ipc;
    const std::string url = server->url() + "?tag=a@b";

    auto opened = open(ipc, url, "admin", "secret");
    ASSERT_TRUE(opened.ok) << opened.line;
    auto snap = snapshot(ipc, opened);
    ASSERT_TRUE(snap.ok) << snap.line;
    EXPECT_GT(fs::file_size(snap.value["path"].get<std::string>()), 0u);

    // A wrong password fails as such, and the message names the camera, not the password.
    auto wrong = open(ipc, url, "admin", "not-it");
    ASSERT_TRUE(wrong.ok) << wrong.line;
    auto denied = snapshot(ipc, wrong);
    ASSERT_FALSE(denied.ok) << denied.line;
    EXPECT_EQ(denied.value["code"], "RTSP_AUTH_FAILED");
    const std::string message = denied.value["message"];
    EXPECT_NE(message.find("rtsp://***:***@" + server->host_port() + "/test?tag=a@b"), std::string::npos) << message;
    EXPECT_EQ(message.find("not-it"), std::string::npos) << message;
}

}  // namespace
}  // namespace tarnivell
