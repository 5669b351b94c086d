#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dispatch.hpp"
#include "platform/process.hpp"

using tarnivell::testing::IpcSession;

TEST(Headless, AnswersEveryLineAndExitsZeroWhenInputCloses) {
    IpcSession ipc;
    auto unknown = ipc.call("Get_App_Settings");
    ASSERT_TRUE(unknown.answered) << ipc.stderr_text();
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.line, R"({"id":1,"err":"Command Get_App_Settings not found"})");

    // Pipelined calls: every one is answered before the runner exits.
    for (int i = 0; i < 50; ++i) ipc.send_line(R"({"id":)" + std::to_string(100 + i) + R"(,"cmd":"nope","args":[1]})");
    ipc.send_line(R"({"id":200,"cmd":"nope","bytes":"AAEC"})");
    EXPECT_EQ(ipc.finish(), 0);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(ipc.wait_answer(100 + i, std::chrono::milliseconds(0)).answered) << i;
    EXPECT_EQ(ipc.wait_answer(200, std::chrono::milliseconds(0)).value, "Command nope not found");
}

TEST(Headless, MalformedLinesGetAnErrorLineAndDoNotStopTheRunner) {
    IpcSession ipc;
    ipc.send_line("{not json");
    ipc.send_line(R"([1,2])");
    ipc.send_line(R"({"id":"a","args":{}})");
    ipc.send_line(R"({"id":"b","cmd":"nope","bytes":"not base64!"})");
    auto after = ipc.call("nope");
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(ipc.finish(), 0);
    const auto lines = ipc.other_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with(R"({"id":null,"err":"invalid request line: )")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(R"({"id":null,"err":"invalid request line: )")) << lines[1];
    EXPECT_EQ(lines[2], R"({"id":"a","err":"invalid request line: \"cmd\" must be a string"})");
    EXPECT_EQ(lines[3], R"({"id":"b","err":"invalid request line: \"bytes\": Invalid symbol 32, offset 3."})");
}

// A line that breaks off, wherever, keeps the id read before the break.
TEST(Headless, ACutLineIsAnsweredWithItsId) {
    IpcSession ipc;
    const std::pair<long, std::string> cases[] = {
        {901, R"({"id":901,"cmd":"get_app_settings","args":)"},
        {902, R"({"id":902,"cmd":"get_app_settings","args":{"a":"b)"},
        {903, R"({"id":903,"cmd":"get_ap)"},
        {904, R"({"id":904,"cmd":"get_app_settings","args":{}} more)"},
    };
    for (const auto& [id, line] : cases) ipc.send_line(line);
    EXPECT_EQ(ipc.finish(), 0);
    for (const auto& [id, line] : cases) {
        const auto answer = ipc.wait_answer(id, std::chrono::milliseconds(0));
        ASSERT_TRUE(answer.answered) << line;
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid request line: ")) << answer.line;
    }
    EXPECT_TRUE(ipc.other_lines().empty());
}

// The arguments go through the bridge's own decoding, nesting limit and all,
// as they do in the window: 127 levels are taken, 200 are refused by id.
TEST(Headless, ArgumentsAreDecodedByTheBridge) {
    IpcSession ipc;
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    ipc.send_line(R"({"id":1,"cmd":"debug_log","args":)" + nested(127) + "}");
    ipc.send_line(R"({"id":2,"cmd":"debug_log","args":)" + nested(200) + "}");
    EXPECT_EQ(ipc.finish(), 0);
    const auto taken = ipc.wait_answer(1, std::chrono::milliseconds(0));
    EXPECT_EQ(taken.value, "invalid args `scope` for command `debug_log`: command debug_log missing required key scope")
        << taken.line;
    EXPECT_EQ(ipc.wait_answer(2, std::chrono::milliseconds(0)).value,
              "invalid args for command `debug_log`: the arguments are not JSON: recursion limit exceeded at line 1 "
              "column 128");
}

// A string the decoder refuses inside the arguments is the call's fault, not the
// line's: it is answered with the call's id (wherever the id stands in the line) and
// the text the window gives for the same arguments, which decodes them alike.
TEST(Headless, BadStringsInTheArgumentsKeepTheCallsIdAndTheWindowsText) {
    IpcSession ipc;
    struct Case {
        long id;
        std::string args;
        bool id_last = false;
    } cases[] = {
        {1,
         "{\"scope\":\"a\x01"
         "b\",\"message\":\"m\"}"},                             // a raw control character
        {2, R"({"scope":"\ud800","message":"m"})"},             // a lone surrogate escape
        {3, "{\"scope\":\"\xff\xfe\",\"message\":\"m\"}"},      // bytes that are no UTF-8
        {4, R"({"scope":"\u12","message":"m"})"},               // an escape cut short
        {5, "{\"scope\":[\"\x1f\"],\"message\":\"m\"}", true},  // the id after the arguments
        {6, R"({"scope":"a","message":})"},                     // no value at all
    };
    for (const auto& c : cases) {
        const std::string id = std::to_string(c.id);
        ipc.send_line(c.id_last ? R"({"cmd":"debug_log","args":)" + c.args + R"(,"id":)" + id + "}"
                                : R"({"id":)" + id + R"(,"cmd":"debug_log","args":)" + c.args + "}");
    }
    EXPECT_EQ(ipc.finish(), 0);
    for (const auto& c : cases) {
        const auto window = tarnivell::bridge::decode_call_arguments("debug_log", c.args);
        ASSERT_FALSE(window.has_value()) << c.id;
        const auto answer = ipc.wait_answer(c.id, std::chrono::milliseconds(0));
        ASSERT_TRUE(answer.answered) << c.id << " " << ipc.other_lines().size();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, window.error()) << c.id;
        if (c.id == 1) {
            EXPECT_EQ(answer.value,
                      "invalid args for command `debug_log`: the arguments are not JSON: control character "
                      "(\\u0000-\\u001F) found while parsing a string at line 1 column 12");
        }
    }
    EXPECT_TRUE(ipc.other_lines().empty());
}

TEST(Headless, ListsTheRegisteredCommandsWithTheirArgumentKeys) {
    const std::string runner = std::string(TARNIVELL_BINARY_DIR) + "/tarnivell-ipc";
    auto listed = tarnivell::platform::run({runner, "--list-commands"});
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(listed->success()) << listed->stderr_bytes;
    const auto list = nlohmann::json::parse(listed->stdout_bytes)["commands"];
    const auto registered = tarnivell::bridge::registered_commands();
    ASSERT_EQ(list.size(), registered.size());
    for (std::size_t i = 0; i < registered.size(); ++i) {
        EXPECT_EQ(list[i]["name"], std::string(registered[i].name));
        ASSERT_EQ(list[i]["args"].size(), registered[i].args.size()) << registered[i].name;
    }
    // Keys in decoding order; an optional argument is not required.
    const auto named = [&](std::string_view name) {
        for (const auto& command : list) {
            if (command["name"] == name) return command["args"];
        }
        return nlohmann::json();
    };
    EXPECT_EQ(named("open_rtsp_source").dump(),
              R"([{"key":"url","required":true},{"key":"auth","required":false},)"
              R"({"key":"sourceId","required":false},{"key":"displayName","required":false}])");
    EXPECT_EQ(named("set_mirror").dump(), R"([{"key":"sessionId","required":true},{"key":"enabled","required":true}])");
    EXPECT_EQ(named("list_sources").dump(), "[]");

    // Where each runs, as the table says: a lane only for ordered commands.
    const auto where = [&](std::string_view name) {
        for (auto command : list) {
            if (command["name"] == name) {
                command.erase("name");
                command.erase("args");
                return command.dump();
            }
        }
        return std::string();
    };
    EXPECT_EQ(where("set_mirror"), R"({"runs":"sync"})");
    EXPECT_EQ(where("start_preview"), R"({"runs":"async"})");
    EXPECT_EQ(where("discover_onvif_devices"), R"({"runs":"blocking"})");
    EXPECT_EQ(where("stop_recording"), R"({"lane":"recording","runs":"ordered"})");
    EXPECT_EQ(where("select_media_directory"), R"({"joins":true,"lane":"media folder","runs":"ordered"})");

    // Anything else on the command line is refused before start-up.
    auto other = tarnivell::platform::run({runner, "--list"});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->status.code, 2);
    EXPECT_TRUE(other->stdout_bytes.empty());
}

// Every record of contracts/ (as its sources declare one) with its fields in table order;
// the kinds follow the member types, an optional member's is its inner kind.
TEST(Headless, ListsEveryRecordWithItsFields) {
    const std::string runner = std::string(TARNIVELL_BINARY_DIR) + "/tarnivell-ipc";
    auto listed = tarnivell::platform::run({runner, "--list-records"});
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(listed->success()) << listed->stderr_bytes;
    const auto list = nlohmann::json::parse(listed->stdout_bytes);
    std::map<std::string, std::string> records;
    for (const auto& record : list.at("records")) {
        EXPECT_TRUE(records.emplace(record["name"], record["fields"].dump()).second) << record["name"];
    }

    const auto contracts =
        std::filesystem::path(TARNIVELL_TEST_PEERS_DIR).parent_path().parent_path() / "src/contracts";
    const std::regex declared(R"(json_record\(std::type_identity<(\w+)>\))");
    std::set<std::string> in_sources;
    for (const auto& file : std::filesystem::directory_iterator(contracts)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
            in_sources.insert((*it)[1]);
        }
    }
    ASSERT_FALSE(in_sources.empty()) << contracts;
    std::set<std::string> names;
    for (const auto& [name, fields] : records) names.insert(name);
    EXPECT_EQ(names, in_sources);

    EXPECT_EQ(records["SourceSession"],
              R"([{"key":"sessionId","kind":"string","optional":false,"presence":"required"},)"
              R"({"key":"sourceId","kind":"string","optional":false,"presence":"required"},)"
              R"({"key":"sourceType","kind":"enum<uvc|rtsp>","optional":false,"presence":"required"}])");
    EXPECT_EQ(records["Capabilities"],
              R"([{"key":"resolutions","kind":"array<string>","optional":false,"presence":"required"},)"
              R"({"key":"fpsOptions","kind":"array<number>","optional":false,"presence":"required"},)"
              R"({"key":"streamProfiles","kind":"array<StreamProfile>","optional":false,"presence":"required"},)"
              R"({"key":"originalPreviewResolution","kind":"string","optional":true,"presence":"optional"},)"
              R"({"key":"originalPreviewFps","kind":"number","optional":true,"presence":"optional"},)"
              R"({"key":"canMirror","kind":"boolean","optional":false,"presence":"required"},)"
              R"({"key":"adjustableParams","kind":"array<string>","optional":false,"presence":"required"}])");
    const auto slots = nlohmann::json::parse(records["WorkspacePreset"])[4];
    EXPECT_EQ(slots.dump(),
              R"({"key":"slotSourceIds","kind":"array<string|null>","optional":false,"presence":"with_default"})");
    EXPECT_EQ(nlohmann::json::parse(records["RtspHistoryEntry"])[3].dump(),
              R"({"key":"auth","kind":"AuthCredentials","optional":true,"presence":"optional"})");
}

TEST(Headless, RunsTheRegisteredCommandsOverTheFullStartUp) {
    IpcSession ipc;
    auto settings = ipc.call("get_app_settings");
    ASSERT_TRUE(settings.ok) << settings.line << ipc.stderr_text();
    EXPECT_EQ(settings.value["defaultSnapshotFormat"], "jpg");
    EXPECT_EQ(settings.value["maxRecordingDurationSec"], 1800);

    // The bytes form reaches the bridge: argument-free commands answer, others are rejected.
    EXPECT_EQ(ipc.call_bytes("get_app_settings", "\x01\x02").value, settings.value);
    auto open = ipc.call_bytes("open_media", "x");
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.value,
              "invalid args `path` for command `open_media`: command open_media expected a value for key path but "
              "the IPC call used a bytes payload");

    // Start-up built the storage service, which wrote the state file at once.
    EXPECT_TRUE(std::filesystem::exists(ipc.home() / ".local/share/Tarnivell"));
    EXPECT_EQ(ipc.finish(), 0);
}

TEST(Headless, ValuesFromTheDotenvFileReachTheServiceConstructors) {
    IpcSession ipc({}, "TARNIVELL_MATOMO_TRACKING_URL=http://127.0.0.1:9/matomo.php\nTARNIVELL_MATOMO_ID_SITE=99\n");
    auto state = ipc.call("get_analytics_runtime_state");
    ASSERT_TRUE(state.ok) << state.line << ipc.stderr_text();
    EXPECT_EQ(state.value, nlohmann::json::parse(R"({"configured":true,"provider":"matomo"})"));
    EXPECT_EQ(ipc.finish(), 0);
}

namespace {

// Serves the fake camera script through a FIFO, one text per listing, so the
// test knows exactly what each of the monitor's listings sees.
class ScriptFifo {
public:
    ScriptFifo() {
        path_ = dir_.path() / "cameras.json";
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    const std::filesystem::path& path() const { return path_; }

    // Hands `text` to the next reader; false when none came within the time-out.
    bool serve(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The previous reader must be gone first, or it would swallow this text.
        for (;;) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) break;  // ENXIO: no reader left
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (;;) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, 0);
                const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                ::close(fd);
                return ok;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    tarnivell::test::TempDir dir_{"tarnivell-fifo"};
    std::filesystem::path path_;
};

}  // namespace

TEST(Headless, PrintsTheSourceMonitorsEventsAsLines) {
    ScriptFifo script;
    IpcSession ipc({{"TARNIVELL_CAMERA_BACKEND", "fake"}, {"TARNIVELL_FAKE_CAMERAS", script.path().string()}});
    const std::string none = R"({"devices":[]})";
    const std::string one =
        R"({"devices":[{"name":"Bench Scope","index":0,"formats":[{"pixelFormat":"MJPEG","width":640,"height":480,"fps":[30]}]}]})";
    ASSERT_TRUE(script.serve(none)) << ipc.stderr_text();  // the first listing: what is known
    ASSERT_TRUE(script.serve(one));
    auto attached = ipc.wait_event("source/attached");
    ASSERT_TRUE(attached.has_value()) << ipc.stderr_text();
    EXPECT_EQ(attached->dump(),
              R"({"event":"source/attached","payload":{"sourceId":"uvc:index:0","sourceType":"uvc"}})");
    ASSERT_TRUE(script.serve(none));
    auto detached = ipc.wait_event("source/detached");
    ASSERT_TRUE(detached.has_value());
    EXPECT_EQ((*detached)["payload"]["sourceId"], "uvc:index:0");
}
