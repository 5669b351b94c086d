// RTSP addresses through tarnivell-ipc against the loopback RTSP server: an
// "@" in the query leaves the credentials going in and the host readable in
// the failure, and credentials longer than ffmpeg sends are refused at the
// open, while the longest it does send still connect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"
#include "platform/process.hpp"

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

TEST(RtspAddressIpc, CredentialsFfmpegWouldCutAreRefusedAtTheOpen) {
    const std::string p125(125, 'p');
    // The server lets in a user part of 127 bytes ("u:" and 125) and one of 128.
    auto server = testing::RtspTestServer::start({.auth = "u:" + p125, .more_auth = {"uu:" + p125}});
    ASSERT_TRUE(server) << server.error();
    testing::IpcSession ipc;

    auto longest = open(ipc, server->url(), "u", p125);
    ASSERT_TRUE(longest.ok) << longest.line;
    auto snap = snapshot(ipc, longest);
    EXPECT_TRUE(snap.ok) << snap.line;

    const Json refusal{{"code", "RTSP_CREDENTIALS_TOO_LONG"},
                       {"message",
                        "The RTSP user name and password are too long. Together they may take at most 127 characters "
                        "in the camera address, and a space, a symbol or a non-English letter counts as 3 or more."},
                       {"retryable", true}};
    // 128 bytes; a password of 200 characters; 43 typed characters that take 129 in the address.
    const std::pair<std::string, std::string> too_long[] = {
        {"uu", p125}, {"admin", std::string(200, 'x')}, {"u", std::string(42, ' ') + "p"}};
    for (const auto& [user, password] : too_long) {
        auto refused = open(ipc, server->url(), user, password);
        ASSERT_FALSE(refused.ok) << user << ": " << refused.line;
        EXPECT_EQ(refused.value, refusal);
    }

    // Why: ffmpeg itself never gets the 128 bytes through, though the server would let them in.
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(30);
    auto cut = platform::run({"/usr/bin/ffmpeg",
                              "-hide_banner",
                              "-loglevel",
                              "error",
                              "-rtsp_transport",
                              "tcp",
                              "-i",
                              server->url_with("uu:" + p125),
                              "-frames:v",
                              "1",
                              "-f",
                              "null",
                              "-"},
                             options);
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_FALSE(cut->success());
    EXPECT_NE(cut->stderr_bytes.find("401 Unauthorized"), std::string::npos) << cut->stderr_bytes;
}

}  // namespace
}  // namespace tarnivell
