// Passwords that ffmpeg would read differently if they went into the URL as
// typed: through tarnivell-ipc against the loopback RTSP server, which lets in
// one user per password of the table, for snapshot, preview and recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../peers/children.hpp"
#include "../peers/http_client.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Credentials {
    std::string user;
    std::string password;
};

// A case is named by its user (gtest would print the bytes of both strings).
void PrintTo(const Credentials& c, std::ostream* out) {
    *out << c.user;
}

const std::vector<Credentials>& table() {
    static const std::vector<Credentials> all{
        {"plain", "secret"},
        {"space", "hunter 2"},
        {"at", "p@ss"},
        {"colon", "a:b"},
        {"percent", "100%"},
        {"escape", "a%41b"},
        {"slash", "a/b"},
        {"hash", "a#b"},
        {"question", "a?b"},
        {"unicode", "p\xc3\xa4ss\xe5\xaf\x86"},
        {"mixed", "s3 cr@t:p%41ss"},
        {"ad min@x", "pw"},  // the user name is encoded too
    };
    return all;
}

// A fresh server for each password: GStreamer's shared media of the test
// server may fail when clients come and go, and no case must inherit that. Each
// password is a test of its own, bounded by its own time: twelve connects, each
// with a server, a runner and several ffmpeg runs, take minutes in a row on a
// machine with every core busy.
class RtspCredentialCase : public ::testing::Test {
protected:
    std::string open(testing::IpcSession& ipc, const Credentials& c) {
        testing::RtspTestServer::Options options;
        for (const auto& each : table()) options.more_auth.push_back(each.user + ":" + each.password);
        auto s = testing::RtspTestServer::start(options);
        EXPECT_TRUE(s) << s.error();
        if (!s) return {};
        server_.emplace(std::move(*s));
        auto r = ipc.call("open_rtsp_source",
                          Json{{"url", server_->url()},
                               {"auth", {{"username", c.user}, {"password", c.password}}},
                               {"displayName", "Cam"}}
                              .dump());
        EXPECT_TRUE(r.ok) << r.line;
        return r.ok ? r.value["sessionId"].get<std::string>() : std::string();
    }

    std::optional<testing::RtspTestServer> server_;
    test::TempDir tmp_{"tarnivell-cred-tmp"};
};

class RtspCredentials : public RtspCredentialCase, public ::testing::WithParamInterface<Credentials> {};

TEST_P(RtspCredentials, SnapshotConnects) {
    const Credentials& c = GetParam();
    testing::IpcSession ipc;
    const std::string session = open(ipc, c);
    auto snap = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(snap.ok) << c.password << ": " << snap.line;
    EXPECT_GT(fs::file_size(snap.value["path"].get<std::string>()), 0u);
    ASSERT_TRUE(ipc.call("close_source", Json{{"sessionId", session}}.dump()).ok);
}

TEST_P(RtspCredentials, PreviewRelaysFrames) {
    const Credentials& c = GetParam();
    testing::IpcSession ipc;
    const std::string session = open(ipc, c);
    auto handle = ipc.call("start_preview", Json{{"sessionId", session}, {"options", {{"mode", "fit"}}}}.dump());
    ASSERT_TRUE(handle.ok) << handle.line;
    testing::RawClient viewer;
    EXPECT_EQ(testing::open_relay_stream(viewer, handle.value["streamUrl"], 10s), "HTTP/1.1 200 OK\r\n");
    const std::string body = viewer.read(64, 20s);
    EXPECT_TRUE(body.starts_with("--ffmpeg\r\nContent-type: image/jpeg\r\n")) << c.password << ": " << body;
    ASSERT_TRUE(ipc.call("stop_preview", Json{{"sessionId", session}}.dump()).ok);
    ASSERT_TRUE(ipc.call("close_source", Json{{"sessionId", session}}.dump()).ok);
}

TEST_P(RtspCredentials, RecordingIsStored) {
    const Credentials& c = GetParam();
    testing::IpcSession ipc({{"TMPDIR", tmp_.str()}});
    const std::string session = open(ipc, c);
    auto started = ipc.call("start_recording", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(started.ok) << started.line;
    const std::string id = started.value["recordingId"];
    // A recording's file lives in the data folder until it is stored; ffmpeg
    // writes into it once the first frames came in: the server let us in.
    const fs::path file = ipc.home() / ".local/share/Tarnivell/unstored-recordings" / (id + ".mp4");
    ASSERT_TRUE(testing::wait_for_file_growth(file)) << c.password;
    auto stopped = ipc.call("stop_recording", Json{{"recordingId", id}, {"browserCapture", nullptr}}.dump());
    ASSERT_TRUE(stopped.ok) << c.password << ": " << stopped.line;
    EXPECT_GT(fs::file_size(stopped.value["path"].get<std::string>()), 0u);
    ASSERT_TRUE(ipc.call("close_source", Json{{"sessionId", session}}.dump()).ok);
}

// Test names from the user names: letters and digits only.
std::string case_name(const ::testing::TestParamInfo<Credentials>& info) {
    std::string name;
    for (const char ch : info.param.user) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) name += ch;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Passwords, RtspCredentials, ::testing::ValuesIn(table()), case_name);

// A wrong password is still refused, and its message names no secret.
TEST_F(RtspCredentialCase, WrongPasswordIsRefused) {
    testing::IpcSession ipc;
    const std::string session = open(ipc, {"escape", "aAb"});
    auto denied = ipc.call("take_snapshot", Json{{"sessionId", session}, {"options", Json::object()}}.dump());
    ASSERT_FALSE(denied.ok) << denied.line;
    EXPECT_EQ(denied.value["code"], "RTSP_AUTH_FAILED");
    EXPECT_EQ(denied.line.find("aAb"), std::string::npos) << denied.line;
}

}  // namespace
}  // namespace tarnivell
