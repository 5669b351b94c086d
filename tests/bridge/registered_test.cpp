// The rejection rules on the registered commands, through dispatch_command.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "../support/app_state.hpp"
#include "../support/temp_dir.hpp"
#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"
#include "json/json.hpp"
#include "util/log.hpp"

using namespace tarnivell;

namespace {

// `dispatched` is what the dispatcher returned, while `answers` counts calls to the responder, so
// a command that is accepted but never answered (true, 0) can be told from one answered twice
// (true, 2). `ok` and `json` hold the latest answer.
struct Answered {
    bool dispatched = false;
    int answers = 0;
    bool ok = false;
    std::string json;
};

// The tests share one AppState, so what a command changes in one test is still there for the next
// one, and a test cannot count on a fresh state.
class Registered : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory has to exist first, because the state is built from its path.
        home_.emplace("tarnivell-registered");
        state_ = new commands::AppState(test::FolderServices{home_->path()});  // lives on, as in the app
    }
    static void TearDownTestSuite() { home_.reset(); }

    // Dispatches and waits (bounded) for the answer, which the commands that run
    // off the calling thread give from a task.
    static Answered call(std::string command, std::variant<nlohmann::json, bridge::BytesPayload> args) {
        // Held by shared_ptr and captured by value in the responder, so a task that answers after
        // the wait has run out still writes to live memory and not to this call's ended stack
        // frame.
        struct Shared {
            std::mutex mutex;
            std::condition_variable cv;
            Answered a;
        };
        auto shared = std::make_shared<Shared>();
        const auto answer = [shared](bool ok, std::string json) {
            std::lock_guard lock(shared->mutex);
            // A later answer overwrites `ok` and `json` but still raises the count, which is how
            // the tests notice a command that answers more than once.
            shared->a.answers++, shared->a.ok = ok, shared->a.json = std::move(json);
            shared->cv.notify_all();
        };
        bridge::Invoke invoke{std::move(command), std::move(args), {}};
        invoke.responder.resolve = [answer](std::string json) { answer(true, std::move(json)); };
        invoke.responder.reject = [answer](std::string json) { answer(false, std::move(json)); };
        // The mutex must not be held here: a command that runs on the calling thread answers
        // inside this call, and its responder takes the same non-recursive mutex.
        const bool dispatched = bridge::dispatch_command(*state_, std::move(invoke));
        std::unique_lock lock(shared->mutex);
        // The predicate is tested before sleeping, so an answer given during dispatch returns at
        // once. A call that was not dispatched is not waited for. After 30 seconds without an
        // answer, `answers` stays 0 and `json` empty.
        if (dispatched) shared->cv.wait_for(lock, std::chrono::seconds(30), [&] { return shared->a.answers > 0; });
        // Copied under the lock, so a second answer is counted only if it came before this point.
        Answered a = shared->a;
        a.dispatched = dispatched;
        return a;
    }
    // The parsed value converts to the variant, so this reaches the overload above. Malformed text
    // throws from parse before anything is dispatched.
    static Answered call(std::string command, const char* args_json) {
        return call(std::move(command), nlohmann::json::parse(args_json));
    }

    static inline std::optional<test::TempDir> home_;
    static inline commands::AppState* state_ = nullptr;
};

}  // namespace

TEST_F(Registered, DecodingFailuresRejectWithTheBridgeTextAndTouchNothing) {
    // A file that a wrongly decoded delete_media could reach.
    const auto victim = home_->path() / "keep.jpg";
    std::ofstream(victim) << "jpeg";

    // `rejection` is compared as a prefix: rows ending in a colon and a space fix the argument and
    // command named but leave the reason open. The size 4294967296 is 2^32, one more than 32
    // unsigned bits can hold; in the row where `path` is 7 as well, `path` is the one named.
    struct Case {
        const char* command;
        const char* args;
        std::string rejection;  // empty: accepted by the decoder
    } cases[] = {
        {"delete_media",
         "{}",
         "invalid args `path` for command `delete_media`: command delete_media missing required key path"},
        {"delete_media",
         R"({"Path":"KEEP"})",
         "invalid args `path` for command `delete_media`: command delete_media missing required key path"},
        {"list_recent_media", R"({"limit":-1})", "invalid args `limit` for command `list_recent_media`: "},
        {"list_recent_media", R"({"limit":2.5})", "invalid args `limit` for command `list_recent_media`: "},
        {"list_recent_media", "{}", ""},
        {"list_recent_media", R"({"limit":null})", ""},
        {"get_media_thumbnail",
         R"({"path":"/nowhere.heic","size":4294967296})",
         "invalid args `size` for command `get_media_thumbnail`: "},
        {"get_media_thumbnail",
         R"({"path":7,"size":4294967296})",
         "invalid args `path` for command `get_media_thumbnail`: "},
        {"get_app_settings", R"({"state":{"storage":null},"extra":1})", ""},
        {"open_rtsp_source", R"({"url":"rtsp://127.0.0.1:9/a"})", ""},
        {"open_rtsp_source", R"({"url":"rtsp://127.0.0.1:9/a","auth":null,"sourceId":null,"displayName":null})", ""},
        {"open_rtsp_source",
         R"({"auth":null})",
         "invalid args `url` for command `open_rtsp_source`: command open_rtsp_source missing required key url"},
        {"open_rtsp_source",
         R"({"url":"rtsp://h/a","auth":"user:pw"})",
         "invalid args `auth` for command `open_rtsp_source`: "},
        {"track_analytics_event", R"({"eventName":"unlisted_event"})", ""},
        {"track_analytics_event",
         R"({"eventName":"unlisted_event","properties":{"a":null}})",
         "invalid args `properties` for command `track_analytics_event`: "},
        // Two faulty arguments: only the first in decoding order is named.
        {"show_local_notification", R"({"title":5})", "invalid args `title` for command `show_local_notification`: "},
        {"get_app_settings", "[]", ""},
    };
    for (const auto& c : cases) {
        Answered a = call(c.command, c.args);
        ASSERT_TRUE(a.dispatched) << c.command;
        EXPECT_EQ(a.answers, 1) << c.command << " " << c.args;
        // An unanswered call leaves `json` empty, and parse throws on that.
        auto value = nlohmann::json::parse(a.json);
        // For accepted rows `ok` is not checked, since a handler may still reject for reasons of
        // its own.
        if (c.rejection.empty()) {
            // Accepted by the decoder: the handler's own answer, never a bridge text.
            EXPECT_FALSE(value.is_string() && value.get<std::string>().starts_with("invalid args"))
                << c.command << " " << c.args << ": " << a.json;
        } else {
            EXPECT_FALSE(a.ok) << c.command << " " << c.args;
            // Has to stop the test here, because get<std::string>() throws on any other JSON type.
            ASSERT_TRUE(value.is_string()) << a.json;
            EXPECT_TRUE(value.get<std::string>().starts_with(c.rejection))
                << c.command << " " << c.args << ": " << a.json;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(victim));
}

// Every command that takes arguments decodes them before its handler runs, wherever
// it runs: a byte payload is refused at its first key, and arguments that lack a
// required key (an empty object, or no object at all) at the first such key. Each
// such call is answered once.
TEST_F(Registered, EveryCommandWithArgumentsRefusesTheWrongKindOfCall) {
    // Counts just the commands with a required key; those whose arguments are all optional leave
    // the loop before the increment.
    std::size_t checked = 0;
    for (const auto& entry : bridge::registered_commands()) {
        if (entry.args.empty()) continue;
        const std::string name(entry.name);
        const auto first = entry.args.front().key;
        // The two bytes spell an empty JSON object, yet the call must be refused for being bytes,
        // even when the first key is optional.
        Answered bytes = call(name, bridge::BytesPayload{'{', '}'});
        ASSERT_TRUE(bytes.dispatched) << name;
        EXPECT_EQ(bytes.answers, 1) << name;
        EXPECT_FALSE(bytes.ok) << name;
        // The expected text comes from the bridge's own helpers, so this checks which key and
        // command are named; the literal wording is pinned in the tests with written-out texts.
        EXPECT_EQ(bytes.json,
                  json::to_compact(bridge::invalid_args_text(first, name, bridge::bytes_payload_reason(name, first))))
            << name;

        // This may be a later key than `first`: with an optional key followed by a required one,
        // bytes are refused at the optional key and an empty object at the required one.
        const auto required =
            std::find_if(entry.args.begin(), entry.args.end(), [](const bridge::ArgKey& arg) { return arg.required; });
        if (required == entry.args.end()) continue;
        const std::string missing = json::to_compact(
            bridge::invalid_args_text(required->key, name, bridge::missing_key_reason(name, required->key)));
        for (const char* args : {"{}", "null", "[1]"}) {
            Answered a = call(name, args);
            EXPECT_EQ(a.answers, 1) << name << " " << args;
            EXPECT_FALSE(a.ok) << name << " " << args;
            EXPECT_EQ(a.json, missing) << name << " " << args;
        }
        ++checked;
    }
    // Without this, an empty table would pass the test with nothing compared.
    EXPECT_GT(checked, 0u);
}

TEST_F(Registered, ABytesPayloadOnlyFailsCommandsThatReadArguments) {
    Answered open = call("open_media", bridge::BytesPayload{'/', 'x'});
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.json,
              json::to_compact(
                  std::string("invalid args `path` for command `open_media`: command open_media expected a value for "
                              "key path but the IPC call used a bytes payload")));
    // This command declares no arguments, so the payload is never decoded and the answer must
    // equal that of an ordinary call.
    Answered settings = call("get_app_settings", bridge::BytesPayload{1, 2});
    EXPECT_TRUE(settings.ok) << settings.json;
    EXPECT_EQ(settings.json, call("get_app_settings", "{}").json);
}

TEST_F(Registered, DebugLogResolvesNullOnceDecoded) {
    log::Capture capture;
    Answered ok = call("debug_log", R"({"scope":"ui","message":"hello"})");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.json, "null");
    Answered bad = call("debug_log", R"({"scope":"ui"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.json,
              json::to_compact(std::string(
                  "invalid args `message` for command `debug_log`: command debug_log missing required key message")));
    // Exact equality over both calls: one line from the accepted call, and nothing from the
    // refused one, whose handler must not run.
    EXPECT_EQ(capture.text(), "[frontend:ui] hello\n");
}

// The window hands a call on before the services exist only when the bridge knows it:
// every command of the table and the data channel's calls, and no other name.
TEST(IsRegistered, KnowsTheTableAndTheDataChannelAndNothingElse) {
    for (const auto& entry : bridge::registered_commands())
        EXPECT_TRUE(bridge::is_registered(entry.name)) << entry.name;
    EXPECT_TRUE(bridge::is_registered("recording:append"));
    // The bare prefix and the capital G show that names match whole and by case, not by how they
    // begin.
    for (const char* name : {"", "recording:", "Get_app_settings", "no_such_command"}) {
        EXPECT_FALSE(bridge::is_registered(name)) << name;
    }
}
