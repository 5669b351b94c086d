/*
 * Sends calls through the command dispatcher with a table of fake handlers, most of which note in
 * a global list that they ran, so a test sees both the answer and whether the handler was reached.
 * A call is looked up by name, its arguments are decoded by key, the handler runs, and JSON text
 * goes to either the resolve or the reject callback. The suite shares one state and one table, and
 * the list is emptied before each test. The tests at the end leave the fakes and check the
 * registered commands and the reading of raw argument text.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/app_state.hpp"
#include "../support/temp_dir.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"
#include "contracts/capture.hpp"
#include "contracts/history.hpp"
#include "contracts/settings.hpp"
#include "contracts/source.hpp"
#include "json/json.hpp"
#include "util/channel.hpp"

using namespace tarnivell;
using namespace std::chrono_literals;
using contracts::AuthCredentials;

namespace {

// What one fake handler saw (it runs only when every argument decoded).
std::vector<std::string> g_ran;

// Fake handlers with the argument lists of real commands, so the decoding
// rules are checked on the kinds the real table uses.
std::vector<bridge::CommandEntry> fake_table() {
    using bridge::async_command;
    using bridge::sync_command;
    using commands::AppState;
    // The keys match the handler's parameters in order, with the state, where it is taken, after
    // them. The parameter types decide the decoding: an optional one may be absent, the others are
    // required. The return types vary on purpose of coverage: plain values, void, Status and
    // Result.
    return {
        sync_command("delete_media",
                     {"path"},
                     [](const std::string& path, AppState&) { g_ran.push_back("delete_media " + path); }),
        sync_command("open_media", {"path"}, [](std::string, AppState&) { g_ran.push_back("open_media"); }),
        sync_command("set_mirror",
                     {"sessionId", "enabled"},
                     [](std::string, bool enabled, AppState&) -> Status {
                         // Success without a value, which the caller receives as `null`.
                         g_ran.push_back(enabled ? "mirror on" : "mirror off");
                         return {};
                     }),
        sync_command("open_rtsp_source",
                     {"url", "auth", "sourceId", "displayName"},
                     [](std::string url,
                        std::optional<AuthCredentials>
                            auth,
                        std::optional<std::string>
                            source_id,
                        const std::optional<std::string>& display_name,
                        AppState&) -> Result<contracts::SourceSession> {
                         // A dash stands for an absent text, so the recorded line shows which
                         // optional arguments arrived.
                         g_ran.push_back(fmt::format("open_rtsp_source {} {} {} {}",
                                                     url,
                                                     auth.has_value(),
                                                     source_id.value_or("-"),
                                                     display_name.value_or("-")));
                         // Without a source id the url takes its place.
                         return contracts::SourceSession{
                             "rtsp-1", source_id.value_or(url), contracts::SourceType::rtsp};
                     }),
        sync_command(
            "take_snapshot",
            {"sessionId", "options", "browserCapture"},
            [](std::string, contracts::SnapshotOptions, std::optional<contracts::BrowserSnapshotCapture>, AppState&)
                -> Result<contracts::SnapshotResult> {
                g_ran.push_back("take_snapshot");
                // Fails after its arguments were decoded, which gives a rejection that carries an
                // error object and not the plain text of an argument fault.
                return fail(codes::CAMERA_DEVICE_LOST, "A live preview session is required before taking a snapshot.");
            }),
        sync_command("list_recent_media",
                     {"limit"},
                     [](std::optional<std::uint64_t> limit, AppState&) {
                         // Writing "none" keeps an absent limit apart from a limit of 0.
                         g_ran.push_back(limit ? std::to_string(*limit) : "none");
                         return std::vector<std::string>{"a", "b"};
                     }),
        sync_command("get_media_thumbnail",
                     {"path", "size"},
                     [](std::string, std::optional<std::uint32_t> size, AppState&) {
                         g_ran.push_back(size ? std::to_string(*size) : "none");
                         return std::string("data:image/png;base64,");
                     }),
        // No state: a handler that needs none leaves it out.
        sync_command("track_analytics_event",
                     {"eventName", "properties"},
                     [](const std::string& name, std::optional<std::map<std::string, std::string>> props) {
                         // Absent properties count as 0, just as an empty map would.
                         g_ran.push_back(name + " " + std::to_string(props ? props->size() : 0));
                     }),
        sync_command("get_app_settings",
                     {},
                     [](AppState&) {
                         g_ran.push_back("get_app_settings");
                         return contracts::AppSettings::make_default();
                     }),
        sync_command("export_diagnostic_package",
                     {},
                     [](AppState&) -> Result<std::string> { throw std::runtime_error("disk on fire"); }),
        async_command("start_preview",
                      {"sessionId", "options"},
                      [](const std::string& session, contracts::PreviewOptions, AppState&) -> Result<std::string> {
                          // The session text "throw" selects the failing path. This handler leaves
                          // the global list alone: it runs on another thread, and the list has no
                          // lock.
                          if (session == "throw") throw std::runtime_error("worker failed");
                          return session;
                      }),
    };
}

// What came back from one dispatch. The answers are counted rather than flagged, so both a missing
// and a doubled answer show up.
struct Call {
    bool dispatched = false;
    int answers = 0;
    bool ok = false;
    std::string json;
};

class Bridge : public ::testing::Test {
protected:
    // Runs once for the suite. The folder has to exist first, since the state's services are built
    // on its path.
    static void SetUpTestSuite() {
        home_.emplace("tarnivell-bridge");
        state_ = new commands::AppState(test::FolderServices{home_->path()});
        table_ = new std::vector<bridge::CommandEntry>(fake_table());
    }
    static void TearDownTestSuite() {
        // The state stays alive, as in the app; only the folder goes.
        home_.reset();
    }
    void SetUp() override { g_ran.clear(); }

    // The callbacks write to the local `c` by reference, so this helper fits only commands that
    // answer before `dispatch_in` returns. A command that answers later would write to a dead
    // object; the async test uses a channel instead.
    static Call dispatch_value(std::string command, std::variant<nlohmann::json, bridge::BytesPayload> args) {
        Call c;
        bridge::Invoke call{std::move(command), std::move(args), {}};
        call.responder.resolve = [&c](std::string json) { c.answers++, c.ok = true, c.json = std::move(json); };
        call.responder.reject = [&c](std::string json) { c.answers++, c.ok = false, c.json = std::move(json); };
        // False means that no entry has this name. A call with faulty arguments still counts as
        // dispatched.
        c.dispatched = bridge::dispatch_in(*table_, *state_, std::move(call));
        return c;
    }
    // The text must be valid JSON, as a parse error would throw here, before the dispatcher is
    // reached.
    static Call dispatch(std::string command, std::string_view args_json) {
        return dispatch_value(std::move(command), nlohmann::json::parse(args_json));
    }

    // Shared by the tests of the suite; the pointers are null until the suite's setup has run.
    static inline std::optional<test::TempDir> home_;
    static inline commands::AppState* state_ = nullptr;
    static inline std::vector<bridge::CommandEntry>* table_ = nullptr;
};

// An argument fault is answered as a JSON string, so the expected text needs the same quoting and
// escaping before it is compared.
std::string quoted(const std::string& text) {
    return json::to_compact(text);
}

}  // namespace

// Names match exactly: other capitals, a trailing space or an empty name find nothing. The
// dispatcher then calls neither callback and leaves the answer to its caller.
TEST_F(Bridge, UnknownNamesAreReleasedUnanswered) {
    for (const char* name : {"Get_App_Settings", "get_app_settings ", "", "getAppSettings"}) {
        Call c = dispatch(name, "{}");
        EXPECT_FALSE(c.dispatched) << name;
        EXPECT_EQ(c.answers, 0) << name;
    }
    // The name is inserted unchanged, so its trailing space and the separator make two spaces.
    EXPECT_EQ(bridge::not_found_text("get_app_settings "), "Command get_app_settings  not found");
    EXPECT_TRUE(g_ran.empty());
}

// Arguments are checked in the order of the table's keys. `{"sessionId":5}` for take_snapshot has
// a wrong type and also lacks options, and the answer names sessionId because it comes first.
TEST_F(Bridge, RejectionsNameTheFirstFaultyArgumentAndSkipTheHandler) {
    // Takes the expected reason from the JSON reader itself, so the cases do not repeat its
    // wording. The value must be one the reader refuses, because `error()` is read without a
    // check. The tag argument carries the type to read.
    const auto reader = [](auto type_tag, const char* value_json) {
        using T = typename decltype(type_tag)::type;
        return json::from_value<T>(nlohmann::json::parse(value_json)).error();
    };
    // The size 4294967296 is one more than a 32-bit unsigned number can hold. Optional arguments
    // are refused too when a value is present but wrong, such as a limit of -1 or 2.5.
    struct Case {
        std::string command;
        std::string args;
        std::string key;
        std::string reason;
    } cases[] = {
        {"delete_media", "{}", "path", "command delete_media missing required key path"},
        {"delete_media", R"({"path":null})", "path", reader(std::type_identity<std::string>{}, "null")},
        {"set_mirror",
         R"({"sessionId":"s","enabled":"true"})",
         "enabled",
         reader(std::type_identity<bool>{}, "\"true\"")},
        {"set_mirror", R"({"sessionId":"s"})", "enabled", "command set_mirror missing required key enabled"},
        {"take_snapshot", R"({"sessionId":"s"})", "options", "command take_snapshot missing required key options"},
        {"take_snapshot", R"({"sessionId":5})", "sessionId", reader(std::type_identity<std::string>{}, "5")},
        {"list_recent_media",
         R"({"limit":-1})",
         "limit",
         reader(std::type_identity<std::optional<std::uint64_t>>{}, "-1")},
        {"list_recent_media",
         R"({"limit":2.5})",
         "limit",
         reader(std::type_identity<std::optional<std::uint64_t>>{}, "2.5")},
        {"get_media_thumbnail",
         R"({"path":"p","size":4294967296})",
         "size",
         reader(std::type_identity<std::optional<std::uint32_t>>{}, "4294967296")},
        {"track_analytics_event",
         R"({"eventName":"e","properties":{"a":null}})",
         "properties",
         reader(std::type_identity<std::optional<std::map<std::string, std::string>>>{}, R"({"a":null})")},
        {"open_rtsp_source",
         R"({"url":"rtsp://h","auth":{"username":1}})",
         "auth",
         reader(std::type_identity<std::optional<AuthCredentials>>{}, R"({"username":1})")},
        // Arguments that are no object: every key counts as absent.
        {"delete_media", R"(["/a/b.jpg"])", "path", "command delete_media missing required key path"},
        {"delete_media", "null", "path", "command delete_media missing required key path"},
    };
    for (const auto& c : cases) {
        // An empty reason would make the expected text meaningless, so the test stops here.
        ASSERT_FALSE(c.reason.empty()) << c.command << " " << c.args;
        Call call = dispatch(c.command, c.args);
        EXPECT_TRUE(call.dispatched);
        EXPECT_EQ(call.answers, 1);
        EXPECT_FALSE(call.ok) << c.command << " " << c.args;
        // For the first case this gives: invalid args `path` for command `delete_media`: command
        // delete_media missing required key path.
        EXPECT_EQ(call.json, quoted(fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, c.reason)))
            << c.command << " " << c.args;
    }
    // The streamed `front()` is evaluated only when the check fails, and then the list has an
    // entry.
    EXPECT_TRUE(g_ran.empty()) << g_ran.front();
}

// An empty object for auth is a value, not an absence, so it is recorded as true. The limit
// 18446744073709551615 is the largest 64-bit unsigned number and must arrive without loss. Keys
// are case-sensitive, so "Path" is an extra key beside "path", and the spaces around the path's
// value are kept.
TEST_F(Bridge, OptionalKindsTakeAbsentOrNullAsNoneAndExtraKeysAreIgnored) {
    struct Case {
        std::string command;
        std::string args;
        std::string ran;
    } cases[] = {
        {"open_rtsp_source", R"({"url":"rtsp://h/1"})", "open_rtsp_source rtsp://h/1 false - -"},
        {"open_rtsp_source",
         R"({"url":"rtsp://h/1","auth":null,"sourceId":null,"displayName":null})",
         "open_rtsp_source rtsp://h/1 false - -"},
        {"open_rtsp_source",
         R"({"url":"rtsp://h/1","auth":{},"sourceId":"cam","displayName":"Lab"})",
         "open_rtsp_source rtsp://h/1 true cam Lab"},
        {"list_recent_media", "{}", "none"},
        {"list_recent_media", R"({"limit":null})", "none"},
        {"list_recent_media", R"({"limit":18446744073709551615})", "18446744073709551615"},
        {"get_media_thumbnail", R"({"path":"p","size":640})", "640"},
        {"track_analytics_event", R"({"eventName":"e"})", "e 0"},
        {"track_analytics_event", R"({"eventName":"e","properties":{"a":"1","b":"2"}})", "e 2"},
        {"delete_media", R"({"path":" /a b.jpg ","state":{"storage":1},"Path":"x"})", "delete_media  /a b.jpg "},
        {"set_mirror", R"({"sessionId":"s","enabled":false})", "mirror off"},
    };
    for (const auto& c : cases) {
        // The fixture empties the list once per test, not once per case, so each round has to do
        // it again.
        g_ran.clear();
        Call call = dispatch(c.command, c.args);
        EXPECT_TRUE(call.ok) << c.command << " " << c.args << ": " << call.json;
        // Stops before the index below could reach into an empty list.
        ASSERT_EQ(g_ran.size(), 1u) << c.command << " " << c.args;
        EXPECT_EQ(g_ran[0], c.ran);
    }
}

// The answers are compared as text, so the order of the keys and the compact form are part of what
// is checked.
TEST_F(Bridge, AnswersAreTheResultOrTheAppErrorAsJson) {
    Call session = dispatch("open_rtsp_source", R"({"url":"rtsp://h/1","sourceId":"cam"})");
    EXPECT_TRUE(session.ok);
    EXPECT_EQ(session.json, R"({"sessionId":"rtsp-1","sourceId":"cam","sourceType":"rtsp"})");

    Call list = dispatch("list_recent_media", "{}");
    EXPECT_EQ(list.json, R"(["a","b"])");

    // A Status handler that succeeds and a void handler, tested next, both answer `null`.
    Call unit = dispatch("set_mirror", R"({"sessionId":"s","enabled":true})");
    EXPECT_TRUE(unit.ok);
    EXPECT_EQ(unit.json, "null");

    Call never_fails = dispatch("track_analytics_event", R"({"eventName":"e"})");
    EXPECT_TRUE(never_fails.ok);
    EXPECT_EQ(never_fails.json, "null");

    // The blank session id is a valid string to the decoder, so this call reaches the handler and
    // gets the handler's own error. The handler gave only a code and a message; the retryable flag
    // is added on the way to the answer.
    Call error = dispatch("take_snapshot", R"({"sessionId":" ","options":{}})");
    EXPECT_EQ(error.answers, 1);
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(
        error.json,
        R"({"code":"CAMERA_DEVICE_LOST","message":"A live preview session is required before taking a snapshot.","retryable":true})");

    Call settings = dispatch("get_app_settings", "{}");
    // Writes the default settings with the same writer, so the test does not depend on which
    // settings exist.
    EXPECT_EQ(settings.json, json::to_compact(contracts::AppSettings::make_default()));
}

// A payload of raw bytes has no keys to look up, and that is reported differently from a missing
// key.
TEST_F(Bridge, ABytesPayloadFailsEveryCommandThatReadsAnArgument) {
    Call open = dispatch_value("open_media", bridge::BytesPayload{1, 2, 3});
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.json,
              quoted("invalid args `path` for command `open_media`: command open_media expected a value "
                     "for key path but the IPC call used a bytes payload"));
    // The optional kinds are no exception.
    Call list = dispatch_value("list_recent_media", bridge::BytesPayload{});
    EXPECT_FALSE(list.ok);
    EXPECT_NE(list.json.find("expected a value for key limit"), std::string::npos);

    // This command reads no argument, so the kind of payload does not matter to it.
    Call settings = dispatch_value("get_app_settings", bridge::BytesPayload{9});
    EXPECT_TRUE(settings.ok);
    // One entry in the list also shows that the two refused calls above did not reach their
    // handlers.
    EXPECT_EQ(g_ran, std::vector<std::string>{"get_app_settings"});
}

// The exception is caught and turned into an error object: a fixed sentence with the command's
// name, followed by the exception's own text.
TEST_F(Bridge, AHandlerThatThrowsRejectsOnlyItsCall) {
    Call broken = dispatch("export_diagnostic_package", "{}");
    EXPECT_EQ(broken.answers, 1);
    EXPECT_FALSE(broken.ok);
    auto error = json::from_text<AppError>(broken.json);
    // Stops the test if the answer does not read as an error object, before its message is used.
    ASSERT_TRUE(error.has_value()) << broken.json;
    EXPECT_EQ(error->message, "The command export_diagnostic_package ended unexpectedly. disk on fire");

    // The same state and table still serve the next call.
    EXPECT_TRUE(dispatch("get_app_settings", "{}").ok);
}

// Three calls go through the same helper: one succeeds, one has a faulty argument and one throws
// inside the handler.
TEST_F(Bridge, AsyncCommandsAnswerFromATaskAfterDispatchReturned) {
    struct Seen {
        bool ok;
        std::string json;
        std::thread::id thread;
    };
    // Sends one call and waits for its answer. The callbacks hold copies of the channel and no
    // reference to a local, so a late answer has somewhere to go even after this function has
    // returned.
    auto run = [](std::string args) {
        util::OneShotChannel<Seen> answered;
        bridge::Invoke call{"start_preview", nlohmann::json::parse(args), {}};
        call.responder.resolve = [answered](std::string json) {
            answered.send(Seen{true, std::move(json), std::this_thread::get_id()});
        };
        call.responder.reject = [answered](std::string json) {
            answered.send(Seen{false, std::move(json), std::this_thread::get_id()});
        };
        // True says that the command was found, even when its arguments turn out to be wrong.
        EXPECT_TRUE(bridge::dispatch_in(*table_, *state_, std::move(call)));
        // The limit turns a lost answer into a failed test instead of an endless wait.
        auto seen = answered.recv_timeout(60s);
        EXPECT_TRUE(seen.has_value());
        if (seen) {
            // Checked on each of the three calls, so the refusal of a faulty argument must also
            // come from another thread.
            EXPECT_NE(seen->thread, std::this_thread::get_id());
        }
        // Without an answer this gives a value with `ok` false and empty text.
        return seen.value_or(Seen{});
    };

    Seen ok = run(R"({"sessionId":"rtsp-7","options":{"mode":"fill"}})");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.json, "\"rtsp-7\"");

    Seen bad = run(R"({"sessionId":"rtsp-7","options":{"mode":"stretch"}})");
    EXPECT_FALSE(bad.ok);
    // Only the start is compared, since the rest is the reader's own reason for refusing
    // "stretch".
    EXPECT_TRUE(bad.json.starts_with("\"invalid args `options` for command `start_preview`: ")) << bad.json;

    // The arguments decode here, so the failure comes from the handler and arrives as an error
    // object, as for a synchronous command.
    Seen thrown = run(R"({"sessionId":"throw","options":{"mode":"fit"}})");
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.json.find("\"message\":\"The command start_preview ended unexpectedly. worker failed\""),
              std::string::npos);
}

// What dispatch relies on of every entry; where each command runs is the
// table's own choice, shown by --list-commands.
TEST(CommandTable, EntriesAreUniqueWellFormedAndOrderedOnlyInALane) {
    const auto registered = bridge::registered_commands();
    ASSERT_FALSE(registered.empty());
    // Lower-case letters and underscores only: a digit, a capital or an empty name fails.
    const auto snake = [](std::string_view name) {
        return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
    };
    std::set<std::string_view> names;
    for (const auto& entry : registered) {
        EXPECT_TRUE(snake(entry.name)) << entry.name;
        // `insert` reports false in `second` when the name is already there.
        EXPECT_TRUE(names.insert(entry.name).second) << "registered twice: " << entry.name;
        EXPECT_TRUE(static_cast<bool>(entry.run)) << entry.name;
        // Compares two truths, so it fails both for an ordered entry without a lane and for a lane
        // on an entry that is not ordered.
        EXPECT_EQ(entry.runs == bridge::Runs::ordered, !entry.lane.empty()) << entry.name;
        // Only calls that are all alike may be given another call's answer.
        EXPECT_TRUE(!entry.joins || entry.args.empty()) << entry.name;
        // Made anew for each entry: two commands may share a key, but one command may not list it
        // twice.
        std::set<std::string_view> keys;
        for (const auto& arg : entry.args) {
            EXPECT_FALSE(arg.key.empty()) << entry.name;
            EXPECT_TRUE(keys.insert(arg.key).second) << entry.name << " lists " << arg.key << " twice";
        }
    }
}

// The one decoding of a call's arguments that both shells use.
TEST(DecodeCallArguments, TheProjectReaderWithItsNestingLimit) {
    // A depth of 2 gives `[[]]`, so the opening bracket in column n is the one that reaches depth
    // n.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 127 levels is the deepest nesting accepted; the first refused case below has one more.
    auto deep = bridge::decode_call_arguments("debug_log", nested(127));
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_TRUE(deep->is_array());
    struct Case {
        std::string text;
        std::string reason;
    };
    // Depths 128 and 200 give the same column because reading stops at the 128th bracket. In
    // `{"a":1} x` the object ends in column 7 and the stray letter is in column 9. Empty text is
    // an error too, reported at column 0.
    const Case refused[] = {
        {nested(128), "recursion limit exceeded at line 1 column 128"},
        {nested(200), "recursion limit exceeded at line 1 column 128"},
        {"{oops", "key must be a string at line 1 column 2"},
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : refused) {
        auto r = bridge::decode_call_arguments("debug_log", c.text);
        ASSERT_FALSE(r) << c.text;
        // No argument key is named, unlike in the dispatcher's refusals, because the text failed
        // before a key could be looked up.
        EXPECT_EQ(r.error(), "invalid args for command `debug_log`: the arguments are not JSON: " + c.reason);
    }
    // A repeated key keeps its last value, as the command decoding expects.
    auto repeated = bridge::decode_call_arguments("debug_log", R"({"scope":"a","scope":"b"})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ((*repeated)["scope"], "b");
}
