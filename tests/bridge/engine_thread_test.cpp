// The thread that delivers calls (in the window, the engine's browser thread)
// is never held by a file-details call: with an ffprobe that does not finish
// until the test lets it, a fast command is answered meanwhile. Nor by a camera
// that never answers: its probes hold no lock that the calls on that thread take.
// Nor by a keyring that does not answer, nor by a recording's stop that waits for
// ffmpeg: neither holds the storage lock while it waits.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/dbus_session.hpp"
#include "../support/app_state.hpp"
#include "../support/temp_dir.hpp"
#include "../support/video_clip.hpp"
#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"
#include "platform/credential_store.hpp"
#include "platform/process.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_home;

// ffprobe that says it started, then waits (bounded) for the test's word.
std::string slow_ffprobe() {
    const std::string script = (g_home / "ffprobe").string();
    std::ofstream(script) << "#!/bin/sh\n"
                          << "touch \"" << (g_home / "probe-started").string() << "\"\n"
                          << "i=0\n"
                          << "while [ ! -e \"" << (g_home / "probe-release").string()
                          << "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                          << "exec /usr/bin/ffprobe \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

struct SlowProbeServices : test::FolderServices {
    using FolderServices::FolderServices;
    static storage::StorageService storage() {
        storage::StorageDependencies deps;
        deps.folders = platform::AppFolders{g_home, g_home / "data", g_home / "media"};
        deps.media_tools = std::make_shared<platform::LinuxMediaTools>(std::vector<std::string>{slow_ffprobe()},
                                                                       std::vector<std::string>{"/usr/bin/ffmpeg"});
        return storage::StorageService(std::move(deps));
    }
};

struct Answer {
    bool ok;
    std::string json;
};

// One call's answer, set from whatever thread answers it.
class AnswerBox {
public:
    void set(Answer a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
        cv_.notify_all();
    }
    std::optional<Answer> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
        return answer_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Answer> answer_;
};

void dispatch_into(const std::shared_ptr<AnswerBox>& box, commands::AppState& state, const std::string& command,
                   nlohmann::json args) {
    bridge::Invoke invoke{command,
                          std::move(args),
                          {[box](std::string json) { box->set({true, std::move(json)}); },
                           [box](std::string json) { box->set({false, std::move(json)}); }}};
    EXPECT_TRUE(bridge::dispatch_command(state, std::move(invoke))) << command;
}

std::shared_ptr<AnswerBox> call(commands::AppState& state, const std::string& command, nlohmann::json args) {
    auto box = std::make_shared<AnswerBox>();
    dispatch_into(box, state, command, std::move(args));
    return box;
}

bool wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(EngineThread, AFastCommandIsAnsweredWhileFileDetailsWaitForFfprobe) {
    const test::TempDir dir("tarnivell-engine-thread");
    g_home = dir.path();
    fs::create_directories(g_home / "media" / "cam");
    const std::string picture = (g_home / "media" / "cam" / "260314101530.png").string();
    auto made = platform::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture});
    ASSERT_TRUE(made && made->success());

    commands::AppState state{SlowProbeServices{g_home}};
    auto info = call(state, "get_media_file_info", {{"path", picture}});
    ASSERT_TRUE(wait_for_file(g_home / "probe-started"));

    // Answered before dispatch returns, while the details still wait.
    auto settings = call(state, "get_app_settings", nlohmann::json::object());
    auto fast = settings->wait(0ms);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(fast->ok) << fast->json;
    EXPECT_FALSE(info->wait(0ms));

    std::ofstream((g_home / "probe-release").string()) << "";
    auto details = info->wait(60s);
    ASSERT_TRUE(details);
    ASSERT_TRUE(details->ok) << details->json;
    EXPECT_EQ(nlohmann::json::parse(details->json)["width"], 64);
}

// A camera on a loopback port that takes connections and never says a word.
class SilentCamera {
public:
    SilentCamera() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(addr.sin_port);
    }
    ~SilentCamera() {
        for (int fd : connections_) ::close(fd);
        ::close(listen_);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/stream"; }

    // Takes the next connection, waiting (bounded) for one to come.
    bool accept_one() {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        connections_.push_back(fd);
        return true;
    }
    // Whether the last connection taken is still open at its other end.
    bool still_open() const {
        pollfd p{connections_.back(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> connections_;
};

// While a source's probe or the diagnostic export's waits for a silent camera (10 s),
// the window's close_source is answered at once: the camera lock is not held across
// the probe. The probe's connection is still open when the close has been answered.
TEST(EngineThread, ASourceClosesAtOnceWhileAProbeWaitsForASilentCamera) {
    const test::TempDir dir("tarnivell-engine-thread");
    commands::AppState state{test::FolderServices{dir.path()}};
    SilentCamera camera;
    const auto open = [&] {
        auto opened = call(state, "open_rtsp_source", {{"url", camera.url()}})->wait(60s);
        EXPECT_TRUE(opened && opened->ok) << (opened ? opened->json : "no answer");
        return opened ? nlohmann::json::parse(opened->json).value("sessionId", "") : std::string();
    };
    struct Road {
        const char* what;
        std::function<std::shared_ptr<AnswerBox>(const std::string& session)> start;
    } roads[] = {
        {"get_source_capabilities",
         [&](const std::string& session) { return call(state, "get_source_capabilities", {{"sessionId", session}}); }},
        {"export_diagnostic_package",
         [&](const std::string&) {
             const nlohmann::json entry = {{"sourceId", "manual-rtsp-silent"},
                                           {"displayName", "Silent"},
                                           {"url", camera.url()},
                                           {"auth", nullptr},
                                           {"lastConnectedAt", "2026-01-01T00:00:00.000Z"}};
             EXPECT_TRUE(call(state, "upsert_rtsp_history", {{"entry", entry}})->wait(60s));
             return call(state, "export_diagnostic_package", nlohmann::json::object());
         }},
    };
    for (const auto& road : roads) {
        const std::string session = open();
        auto waiting = road.start(session);
        ASSERT_TRUE(camera.accept_one()) << road.what;

        auto closed = call(state, "close_source", {{"sessionId", session}})->wait(0ms);
        ASSERT_TRUE(closed) << road.what << ": not answered before dispatch returned";
        EXPECT_TRUE(closed->ok) << closed->json;
        EXPECT_TRUE(camera.still_open()) << road.what;
        EXPECT_FALSE(waiting->wait(0ms)) << road.what;

        // The probe ends in its time-out, with the defaults.
        auto answer = waiting->wait(60s);
        ASSERT_TRUE(answer) << road.what;
        EXPECT_TRUE(answer->ok) << answer->json;
    }
}

// The storage with the Secret Service of the test's own bus, with a time-out long
// enough that the test, not the time-out, ends a frozen keyring's wait.
struct PatientKeyringServices : test::FolderServices {
    using FolderServices::FolderServices;
    static storage::StorageService storage() {
        storage::StorageDependencies deps;
        deps.folders = platform::AppFolders{g_home, g_home / "data", g_home / "media"};
        deps.credentials = std::make_shared<platform::SecretServiceCredentialStore>(std::chrono::seconds(120));
        return storage::StorageService(std::move(deps));
    }
};

bool wait_for_text(const fs::path& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        if (test::read_all(path).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// While a change of the RTSP history waits for a keyring that does not answer, the
// calling thread's commands that take the storage lock are answered, a settings save
// among them (its save makes no call to the store, though the change's password is
// not in it yet); the history's list waits in the change's lane and then reads it.
TEST(EngineThread, StorageCommandsAnswerWhileAHistoryChangeWaitsForAFrozenKeyring) {
    const test::TempDir dir("tarnivell-engine-thread");
    g_home = dir.path();
    test_peers::DbusSession session(true);
    session.export_to_environment();
    commands::AppState state{PatientKeyringServices{g_home}};
    const auto entry = [](const std::string& id, const std::string& password) {
        return nlohmann::json{{"sourceId", id},
                              {"displayName", "Cam " + id},
                              {"url", "rtsp://127.0.0.1:8554/" + id},
                              {"auth", {{"username", "admin"}, {"password", password}}},
                              {"lastConnectedAt", "2026-01-01T00:00:00.000Z"}};
    };
    // libsecret's connection to the keyring is made while it still answers.
    auto warm = call(state, "upsert_rtsp_history", {{"entry", entry("warm", "w")}})->wait(120s);
    ASSERT_TRUE(warm && warm->ok) << (warm ? warm->json : "no answer");

    session.freeze_keyring();
    auto upsert = call(state, "upsert_rtsp_history", {{"entry", entry("cam", "s3cret")}});
    // The change is saved before the store is called.
    ASSERT_TRUE(wait_for_text(g_home / "data" / "storage-state.json", "\"sourceId\": \"cam\""));
    const std::pair<const char*, nlohmann::json> fast_calls[] = {
        {"get_app_settings", nlohmann::json::object()},
        {"list_recent_media", {{"limit", 10}}},
        {"update_app_settings", {{"patch", {{"locale", "de"}}}}},
    };
    for (const auto& [command, args] : fast_calls) {
        auto fast = call(state, command, args)->wait(0ms);
        ASSERT_TRUE(fast) << command << ": not answered before dispatch returned";
        EXPECT_TRUE(fast->ok) << command << ": " << fast->json;
    }
    EXPECT_FALSE(upsert->wait(0ms));
    auto listed = call(state, "list_rtsp_history", nlohmann::json::object());
    EXPECT_FALSE(listed->wait(0ms));

    session.thaw_keyring();
    for (const auto& box : {upsert, listed}) {
        auto answer = box->wait(120s);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->ok) << answer->json;
        const auto list = nlohmann::json::parse(answer->json);
        ASSERT_EQ(list.size(), 2u) << answer->json;
        EXPECT_EQ(list[0]["sourceId"], "cam");
        EXPECT_EQ(list[0]["auth"]["password"], "s3cret");
    }
    // Answered once the store has the password.
    platform::SecretServiceCredentialStore keyring;
    EXPECT_EQ(keyring.lookup("cam").value_or(std::nullopt).value_or("none"), "s3cret");
}

// ffmpeg that answers -version at once, and otherwise says it started and waits
// (bounded, well past the test's own waits) for the test's word.
std::string held_ffmpeg() {
    const std::string script = (g_home / "ffmpeg").string();
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do [ \"$a\" = -version ] && exec /usr/bin/ffmpeg \"$@\"; done\n"
                          << "touch \"" << (g_home / "ffmpeg-started").string() << "\"\n"
                          << "i=0\n"
                          << "while [ ! -e \"" << (g_home / "ffmpeg-release").string()
                          << "\" ] && [ $i -lt 3000 ]; do sleep 0.05; i=$((i+1)); done\n"
                          << "exec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

struct HeldFfmpegServices : test::FolderServices {
    using FolderServices::FolderServices;
    static storage::StorageService storage() {
        storage::StorageDependencies deps;
        deps.folders = platform::AppFolders{g_home, g_home / "data", g_home / "media"};
        deps.media_tools = std::make_shared<platform::LinuxMediaTools>();
        deps.ffmpeg_candidates = {held_ffmpeg()};
        return storage::StorageService(std::move(deps));
    }
};

// While a page recording's stop waits for ffmpeg's rewrite of its WebM, the gallery's
// list and the settings are answered from another thread: the stop holds no storage
// lock across its tools. The stop then answers, and the list has it.
TEST(EngineThread, StorageCommandsAnswerWhileARecordingsStopWaitsForFfmpeg) {
    const test::TempDir dir("tarnivell-engine-thread");
    g_home = dir.path();
    std::ofstream(dir.path() / "cameras.json")
        << R"({"devices":[{"name":"Bench Scope","index":0,"formats":[{"pixelFormat":"MJPEG","width":1280,"height":720,"fps":[30]}]}]})";
    ::setenv("TARNIVELL_CAMERA_BACKEND", "fake", 1);
    ::setenv("TARNIVELL_FAKE_CAMERAS", (dir.path() / "cameras.json").c_str(), 1);
    commands::AppState state{HeldFfmpegServices{g_home}};
    ::unsetenv("TARNIVELL_CAMERA_BACKEND");
    ::unsetenv("TARNIVELL_FAKE_CAMERAS");

    auto opened = call(state, "open_uvc_source", {{"sourceId", "uvc:index:0"}})->wait(60s);
    ASSERT_TRUE(opened && opened->ok) << (opened ? opened->json : "no answer");
    const std::string session = nlohmann::json::parse(opened->json)["sessionId"];
    auto started =
        call(state, "start_recording", {{"sessionId", session}, {"options", nlohmann::json::object()}})->wait(60s);
    ASSERT_TRUE(started && started->ok) << (started ? started->json : "no answer");
    const std::string id = nlohmann::json::parse(started->json)["recordingId"];
    const std::string clip = testing::webm_clip(1.0);
    ASSERT_FALSE(clip.empty());
    auto stop = call(state,
                     "stop_recording",
                     {{"recordingId", id},
                      {"browserCapture",
                       {{"dataBase64", util::base64_encode(clip)},
                        {"mimeType", "video/webm"},
                        {"durationSec", 1},
                        {"posterBase64", util::base64_encode(std::string_view("poster"))}}}});
    ASSERT_TRUE(wait_for_file(g_home / "ffmpeg-started"));

    // From a thread of its own, so that a call held by the lock fails the test
    // instead of holding it.
    const std::pair<const char*, nlohmann::json> fast_calls[] = {
        {"list_recent_media", {{"limit", 10}}},
        {"get_app_settings", nlohmann::json::object()},
    };
    for (const auto& [command, args] : fast_calls) {
        auto box = std::make_shared<AnswerBox>();
        std::thread caller([&, command = command, args = args] { dispatch_into(box, state, command, args); });
        auto fast = box->wait(60s);
        EXPECT_TRUE(fast) << command << ": not answered while the stop waits";
        EXPECT_FALSE(stop->wait(0ms)) << command;
        if (!fast) std::ofstream((g_home / "ffmpeg-release").string()) << "";
        caller.join();
        if (fast) {
            EXPECT_TRUE(fast->ok) << command << ": " << fast->json;
        }
    }

    std::ofstream((g_home / "ffmpeg-release").string()) << "";
    auto stored = stop->wait(120s);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->ok) << stored->json;
    const std::string path = nlohmann::json::parse(stored->json)["path"];
    auto recent = call(state, "list_recent_media", {{"limit", 10}})->wait(60s);
    ASSERT_TRUE(recent && recent->ok);
    const auto list = nlohmann::json::parse(recent->json);
    ASSERT_EQ(list.size(), 1u) << recent->json;
    EXPECT_EQ(list[0]["path"], path);
}

// A sync command that holds the calling thread beyond 5 ms is named in the
// log, but only when asked for; quick ones never are. Whether a command was
// quick is a time the test gives, not one a busy machine measures: the
// dispatch itself is checked with a command that sleeps four times as long.
TEST(EngineThread, SlowSyncCommandsAreLoggedWhenAskedFor) {
    const std::vector<bridge::CommandEntry> table = {
        bridge::sync_command("slow", {}, [] { std::this_thread::sleep_for(20ms); }),
    };
    const test::TempDir dir("tarnivell-engine-thread");
    g_home = dir.path();
    commands::AppState state{SlowProbeServices{g_home}};
    const auto run = [&](const char* command) {
        bridge::Invoke invoke{command, nlohmann::json::object(), {[](std::string) {}, [](std::string) {}}};
        EXPECT_TRUE(bridge::dispatch_in(table, state, std::move(invoke)));
    };
    const struct {
        std::chrono::steady_clock::duration took;
        bool slow;
    } times[] = {{0ms, false}, {1ms, false}, {5ms, false}, {5ms + 1us, true}, {20ms, true}};
    for (const char* setting : {static_cast<const char*>(nullptr), "", "1"}) {
        if (setting == nullptr) {
            ::unsetenv("TARNIVELL_LOG_SLOW_COMMANDS");
        } else {
            ::setenv("TARNIVELL_LOG_SLOW_COMMANDS", setting, 1);
        }
        const bool on = setting != nullptr && *setting != '\0';
        {
            log::Capture logs;
            run("slow");
            EXPECT_EQ(logs.text().find("[bridge] slow command on the calling thread command=\"slow\" ms=") == 0, on)
                << logs.text();
        }
        for (const auto& [took, slow] : times) {
            log::Capture logs;
            bridge::report_slow_sync("given", took);
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
            EXPECT_EQ(logs.text().find("[bridge] slow command on the calling thread command=\"given\" ms=") == 0,
                      on && slow)
                << micros << " us: " << logs.text();
        }
    }
    ::unsetenv("TARNIVELL_LOG_SLOW_COMMANDS");
}

}  // namespace
}  // namespace tarnivell
