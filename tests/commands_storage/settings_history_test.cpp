// Settings, history and preset commands end to end through tarnivell-ipc.
#include <gtest/gtest.h>

#include <filesystem>

#include "../peers/dbus_session.hpp"
#include "../peers/rtsp_server.hpp"
#include "../support/ipc_session.hpp"
#include "ipc.hpp"
#include "platform/credential_store.hpp"

using tarnivell::test::error_message;
using tarnivell::test::file_text;
using tarnivell::test::IpcHome;
namespace fs = std::filesystem;

namespace {

const char* kDefaultSettings =
    R"({"defaultSnapshotFormat":"jpg","mediaDirectoryMode":"default_media_dir","maxRecordingDurationSec":1800,)"
    R"("telemetryEnabled":true,"locale":"system","appearance":"system","shortcutBindings":{"capture":"Space",)"
    R"("toggleFullscreen":"Enter","toggleMirror":"M","toggleGuideGrid":"G","toggleCrosshair":"C"},)"
    R"("recordingAutomation":{"enabled":false,"startDelaySec":0,"plannedDurationSec":300,)"
    R"("namingTemplate":"{date}-{time}-{source}","archiveRule":"source"}})";

TEST(SettingsCommands, FirstStartAndThePatch) {
    IpcHome h;
    auto answers = h.run({
        {"get_app_settings", "{}"},
        {"update_app_settings",
         R"({"patch":{"maxRecordingDurationSec":30,"appearance":" DARK ","recordingAutomation":{"enabled":true,)"
         R"("startDelaySec":5000,"plannedDurationSec":0,"namingTemplate":"   ","archiveRule":" Date_Source "}}})"},
        {"update_app_settings", R"({"patch":{"shortcutBindings":{"capture":"K"}}})"},
        {"update_app_settings", R"({"patch":{}})"},
    });
    ASSERT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].text, kDefaultSettings);
    ASSERT_TRUE(answers[1].ok) << answers[1].text;
    EXPECT_EQ(answers[1].value["maxRecordingDurationSec"], 60);
    EXPECT_EQ(answers[1].value["appearance"], "dark");
    EXPECT_NE(
        answers[1].text.find(R"("recordingAutomation":{"enabled":true,"startDelaySec":1800,"plannedDurationSec":5,)"
                             R"("namingTemplate":"{date}-{time}-{source}","archiveRule":"date_source"})"),
        std::string::npos)
        << answers[1].text;
    // An incomplete nested record rejects the whole patch before anything changes.
    ASSERT_FALSE(answers[2].ok);
    EXPECT_NE(answers[2].text.find("missing field `toggleFullscreen`"), std::string::npos) << answers[2].text;
    ASSERT_TRUE(answers[3].ok);
    EXPECT_EQ(answers[3].text, answers[1].text);

    const std::string file = file_text(h.state_file());
    EXPECT_EQ(file.rfind("{\n  \"settings\": {\n    \"defaultSnapshotFormat\": \"jpg\",\n", 0), 0u);
    EXPECT_TRUE(file.ends_with("\n  \"analyticsAppFirstOpenTracked\": false\n}"));
    EXPECT_NE(file.find("\"appearance\": \"dark\""), std::string::npos);  // survives the restart below
    EXPECT_EQ(h.call("get_app_settings").text, answers[1].text);
}

TEST(SettingsCommands, LaunchStateIsConsumedOnce) {
    IpcHome h;
    auto answers = h.run({{"consume_analytics_launch_state", "{}"}, {"consume_analytics_launch_state", "{}"}});
    EXPECT_EQ(answers[0].text,
              R"({"shouldTrackAppInstalled":true,"shouldTrackAppFirstOpen":true,"installChannel":"direct_download"})");
    EXPECT_EQ(
        answers[1].text,
        R"({"shouldTrackAppInstalled":false,"shouldTrackAppFirstOpen":false,"installChannel":"direct_download"})");
}

TEST(PresetCommands, NormaliseAndAnswerTheWholeList) {
    IpcHome h;
    const std::string preset =
        R"({"id":" p1 ","name":"  Bench  ","layoutMode":9,"activeSlotIndex":7,"slotSourceIds":["a"," a ",null,"b","c"],)"
        R"("sourceProfiles":[{"sourceId":"a","sourceType":"uvc","displayName":"","fps":0,"password":"x"}],)"
        R"("createdAt":"c","updatedAt":"u"})";
    auto answers = h.run({
        {"upsert_workspace_preset", R"({"preset":)" + preset + "}"},
        {"remove_workspace_preset", R"({"presetId":" p1"})"},
        {"replace_workspace_presets",
         R"({"presets":[{"id":"x","name":"n","layoutMode":1,"activeSlotIndex":0,"createdAt":"c"}]})"},
        {"list_workspace_presets", "{}"},
    });
    ASSERT_TRUE(answers[0].ok) << answers[0].text;
    EXPECT_EQ(
        answers[0].text,
        R"([{"id":"p1","name":"Bench","layoutMode":4,"activeSlotIndex":3,"slotSourceIds":["a",null,null,"b"],)"
        R"("mirrorEnabled":false,"sourceProfiles":[{"sourceId":"a","sourceType":"uvc","displayName":"a",)"
        R"("resolution":null,"fps":null,"rtspUrl":null,"rtspAuthUsername":null}],"createdAt":"c","updatedAt":"u"}])");
    EXPECT_EQ(answers[1].text, answers[0].text);  // unknown id: unchanged
    // One bad preset refuses the whole import.
    ASSERT_FALSE(answers[2].ok);
    EXPECT_NE(answers[2].text.find("missing field `updatedAt`"), std::string::npos) << answers[2].text;
    EXPECT_EQ(answers[3].text, answers[0].text);
}

// The credential store: a private session bus with an unlocked keyring.
TEST(HistoryCommands, PasswordsSurviveARestartOutsideTheStateFile) {
    tarnivell::test_peers::DbusSession bus(true);
    bus.export_to_environment();
    IpcHome h;
    h.bus_address = bus.address();
    const std::string entry =
        R"({"sourceId":"rtsp:door","displayName":"Door","url":"rtsp://10.0.0.5/live",)"
        R"("auth":{"username":"admin","password":"pa\"ss"},"lastConnectedAt":"2026-03-14T10:15:30.000Z"})";
    auto first = h.run({{"upsert_rtsp_history", R"({"entry":)" + entry + "}"}});
    ASSERT_TRUE(first[0].ok) << first[0].text;
    EXPECT_EQ(first[0].text, "[" + entry + "]");
    const std::string file = file_text(h.state_file());
    EXPECT_EQ(file.find("pa\\\"ss"), std::string::npos);
    EXPECT_NE(file.find("\"password\": null"), std::string::npos);

    tarnivell::platform::SecretServiceCredentialStore store;
    EXPECT_EQ(store.lookup("rtsp:door")->value_or(""), "pa\"ss");

    // A new runner: the entry comes back with its password.
    auto second = h.run({{"list_rtsp_history", "{}"},
                         {"remove_rtsp_history", R"({"sourceId":" rtsp:door"})"},
                         {"remove_rtsp_history", R"({"sourceId":"rtsp:door"})"}});
    EXPECT_EQ(second[0].text, "[" + entry + "]");
    EXPECT_EQ(second[1].text, "[" + entry + "]");
    EXPECT_EQ(second[2].text, "[]");
    auto gone = store.lookup("rtsp:door");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
}

// Whatever the caller sends, no password stays in a URL of the state file: the
// history's user part moves into `auth` (the password to the credential
// store), a preset profile keeps only the user name.
TEST(HistoryCommands, PasswordsInUrlsMoveOutOfTheStateFile) {
    tarnivell::test_peers::DbusSession bus(true);
    bus.export_to_environment();
    IpcHome h;
    h.bus_address = bus.address();
    const auto entry = [](const std::string& id, const std::string& url, const std::string& auth) {
        return R"({"entry":{"sourceId":")" + id + R"(","displayName":"D","url":)" + nlohmann::json(url).dump() +
               R"(,"auth":)" + auth + R"(,"lastConnectedAt":"t"}})";
    };
    const std::string profile_url = nlohmann::json("RTSP://viewer:pr%40file@[::1]:8554/p?x=@").dump();
    auto answers = h.run({
        {"upsert_rtsp_history", entry("a", "rtsp://ad%20min:s3 cr@t:p%41ss@10.0.0.5:554/live", "null")},
        // Given credentials win over those in the URL; the last "@" before the path ends the user part.
        {"upsert_rtsp_history", entry("b", "  rtsp://x:urlpw@cam/s@t", R"({"username":"given","password":"pw2"})")},
        {"upsert_rtsp_history", entry("c", "rtsp://:only%zzpw@cam2/", "null")},
        {"replace_workspace_presets",
         R"({"presets":[{"id":"p","name":"n","layoutMode":1,"activeSlotIndex":0,"sourceProfiles":[)"
         R"({"sourceId":"s","sourceType":"rtsp","displayName":"S","rtspUrl":)" +
             profile_url +
             R"(},{"sourceId":"t","sourceType":"rtsp","displayName":"T","rtspUrl":"rtsp://u:pw@cam/t",)"
             R"("rtspAuthUsername":"kept"}],"createdAt":"c","updatedAt":"u"}]})"},
    });
    for (const auto& a : answers) ASSERT_TRUE(a.ok) << a.text;
    const auto& history = answers[2].value;
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[2]["url"], "rtsp://10.0.0.5:554/live");
    EXPECT_EQ(history[2]["auth"], nlohmann::json({{"username", "ad min"}, {"password", "s3 cr@t:pAss"}}));
    EXPECT_EQ(history[1]["url"], "  rtsp://cam/s@t");
    EXPECT_EQ(history[1]["auth"], nlohmann::json({{"username", "given"}, {"password", "pw2"}}));
    EXPECT_EQ(history[0]["url"], "rtsp://cam2/");
    EXPECT_EQ(history[0]["auth"], nlohmann::json({{"username", nullptr}, {"password", "only%zzpw"}}));
    const auto& profiles = answers[3].value[0]["sourceProfiles"];
    EXPECT_EQ(profiles[0]["rtspUrl"], "RTSP://[::1]:8554/p?x=@");
    EXPECT_EQ(profiles[0]["rtspAuthUsername"], "viewer");
    EXPECT_EQ(profiles[1]["rtspUrl"], "rtsp://cam/t");
    EXPECT_EQ(profiles[1]["rtspAuthUsername"], "kept");

    const std::string file = file_text(h.state_file());
    for (const char* secret : {"s3 cr", "p%41ss", "urlpw", "pw2", "only", "pr%40file", "pr@file", ":pw@"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in\n" << file;
    }
    tarnivell::platform::SecretServiceCredentialStore store;
    EXPECT_EQ(store.lookup("a")->value_or(""), "s3 cr@t:pAss");

    // A state file written before: the next start takes the password out of it.
    IpcHome old;
    old.bus_address = bus.address();
    tarnivell::test::put_file(old.state_file(),
                              R"({"rtspHistory":[{"sourceId":"rtsp://admin:oldpw@cam/o",)"
                              R"("displayName":"rtsp://admin:oldpw@cam/o","url":"rtsp://admin:oldpw@cam/o",)"
                              R"("lastConnectedAt":"t"}],"workspacePresets":[{"id":"p","name":"n","layoutMode":1,)"
                              R"("activeSlotIndex":0,"slotSourceIds":["rtsp://admin:oldpw@cam/o"],"sourceProfiles":)"
                              R"([{"sourceId":"rtsp://admin:oldpw@cam/o","sourceType":"rtsp",)"
                              R"("displayName":"rtsp://admin:oldpw@cam/o"}],"createdAt":"rtsp://admin:oldpw@cam/o",)"
                              R"("updatedAt":"rtsp://u:oldpw@cam/o"}]})");
    auto listed = old.run({{"list_rtsp_history", "{}"}, {"list_workspace_presets", "{}"}});
    ASSERT_TRUE(listed[0].ok) << listed[0].text;
    EXPECT_EQ(listed[0].value[0]["sourceId"], "rtsp://cam/o");
    EXPECT_EQ(listed[0].value[0]["displayName"], "rtsp://cam/o");
    EXPECT_EQ(listed[0].value[0]["url"], "rtsp://cam/o");
    EXPECT_EQ(listed[0].value[0]["auth"]["password"], "oldpw");
    EXPECT_EQ(listed[1].value[0]["slotSourceIds"][0], "rtsp://cam/o");
    EXPECT_EQ(listed[1].value[0]["sourceProfiles"][0]["sourceId"], "rtsp://cam/o");
    EXPECT_EQ(listed[1].value[0]["createdAt"], "rtsp://cam/o");
    EXPECT_EQ(listed[1].value[0]["updatedAt"], "rtsp://cam/o");
    EXPECT_EQ(file_text(old.state_file()).find("oldpw"), std::string::npos);
    EXPECT_EQ(store.lookup("rtsp://cam/o")->value_or(""), "oldpw");
}

// Whatever the scheme and wherever the address stands in the text, no stored
// field keeps its password: not at the change, not after a restart, and not from
// a state file written before.
TEST(HistoryCommands, NoSchemeKeepsAPasswordInAnyStoredField) {
    tarnivell::test_peers::DbusSession bus(true);
    bus.export_to_environment();
    using Json = nlohmann::json;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"rtsps://u:secretpw@127.0.0.1:1/s", "rtsps://127.0.0.1:1/s"},
        {"http://u:secretpw@127.0.0.1:1/s", "http://127.0.0.1:1/s"},
        {"at rtsp://u:secretpw@127.0.0.1:1/s", "at rtsp://127.0.0.1:1/s"},
        {"u:secretpw@127.0.0.1:1", "127.0.0.1:1"},
        {"rtsp:/u:secretpw@127.0.0.1:1/s", "rtsp:/127.0.0.1:1/s"},
        {"cam (RTSP://u:secretpw@x@127.0.0.1:2/s) and http://v:secretpw@127.0.0.1:3",
         "cam (RTSP://127.0.0.1:2/s) and http://127.0.0.1:3"},
        // A user name alone, or an address without one, is kept as written.
        {"bob@127.0.0.1 rtsp://127.0.0.1:4/@x", "bob@127.0.0.1 rtsp://127.0.0.1:4/@x"},
    };
    const auto preset = [](const std::string& text) {
        return Json{{"id", text},
                    {"name", text},
                    {"layoutMode", 1},
                    {"activeSlotIndex", 0},
                    {"slotSourceIds", {text}},
                    {"sourceProfiles",
                     {{{"sourceId", text},
                       {"sourceType", "rtsp"},
                       {"displayName", text},
                       {"resolution", text},
                       {"rtspUrl", text},
                       {"rtspAuthUsername", text}}}},
                    {"createdAt", text},
                    {"updatedAt", text}};
    };
    const auto entry = [](const std::string& text) {
        return Json{{"sourceId", text}, {"displayName", text}, {"url", text}, {"lastConnectedAt", text}};
    };
    IpcHome h;
    h.bus_address = bus.address();
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& [given, kept] : cases) {
        calls.push_back({"upsert_rtsp_history", Json{{"entry", entry(given)}}.dump()});
        calls.push_back({"upsert_workspace_preset", Json{{"preset", preset(given)}}.dump()});
    }
    auto answers = h.run(calls);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [given, kept] = cases[i];
        ASSERT_TRUE(answers[2 * i].ok) << answers[2 * i].text;
        ASSERT_TRUE(answers[2 * i + 1].ok) << answers[2 * i + 1].text;
        const Json& history = answers[2 * i].value[0];
        for (const char* field : {"sourceId", "displayName", "url", "lastConnectedAt"}) {
            EXPECT_EQ(history[field], kept) << given << " " << field;
        }
        const Json& stored = answers[2 * i + 1].value[0];
        for (const char* field : {"id", "name", "createdAt", "updatedAt"}) {
            EXPECT_EQ(stored[field], kept) << given << " " << field;
        }
        EXPECT_EQ(stored["slotSourceIds"][0], kept) << given;
        for (const char* field : {"sourceId", "displayName", "resolution", "rtspUrl", "rtspAuthUsername"}) {
            EXPECT_EQ(stored["sourceProfiles"][0][field], kept) << given << " " << field;
        }
    }
    const auto no_password = [](const std::string& file, const char* when) {
        EXPECT_EQ(file.find("secretpw"), std::string::npos) << when << ":\n" << file;
    };
    no_password(file_text(h.state_file()), "after the changes");
    auto listed = h.run({{"list_rtsp_history", "{}"}, {"list_workspace_presets", "{}"}});
    ASSERT_TRUE(listed[0].ok && listed[1].ok);
    EXPECT_EQ(listed[0].value.size(), cases.size());
    no_password(file_text(h.state_file()), "after a restart");

    // A file written before: the start takes every password out of it.
    IpcHome old;
    old.bus_address = bus.address();
    Json state = {{"rtspHistory", Json::array()}, {"workspacePresets", Json::array()}};
    for (const auto& [given, kept] : cases) {
        state["rtspHistory"].push_back(entry(given));
        state["workspacePresets"].push_back(preset(given));
    }
    tarnivell::test::put_file(old.state_file(), state.dump());
    auto read = old.run({{"list_rtsp_history", "{}"}, {"list_workspace_presets", "{}"}});
    ASSERT_TRUE(read[0].ok) << read[0].text;
    EXPECT_EQ(read[1].value.size(), cases.size()) << read[1].text;
    EXPECT_EQ(read[1].text.find("secretpw"), std::string::npos) << read[1].text;
    no_password(file_text(old.state_file()), "after a start on an old file");
}

// No field carries the password of an address into the state file, through
// the runner against the loopback RTSP server: a session opened without an id
// answers its URL without the user part (and still connects with it), and the
// history and presets take the user part out of ids and names as out of URLs.
TEST(HistoryCommands, NoFieldCarriesAnAddressPasswordIntoTheStateFile) {
    tarnivell::test_peers::DbusSession bus(true);
    bus.export_to_environment();
    auto server = tarnivell::testing::RtspTestServer::start({.auth = "admin:pw"});
    ASSERT_TRUE(server) << server.error();
    const std::string with_pw = server->url_with("admin:pw");
    const std::string plain = server->url();
    tarnivell::test::TempDir root("tarnivell-fields");
    const std::vector<std::pair<std::string, std::string>> env{
        {"HOME", root.str()}, {"XDG_DATA_HOME", root.str() + "/data"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    using Json = nlohmann::json;
    {
        tarnivell::testing::IpcSession ipc(env);
        // The address as the name too: it names the snapshot's folder and its recent item.
        auto opened = ipc.call("open_rtsp_source", Json{{"url", with_pw}, {"displayName", with_pw}}.dump());
        ASSERT_TRUE(opened.ok) << opened.line;
        EXPECT_EQ(opened.value["sourceId"], plain);
        auto snap = ipc.call("take_snapshot",
                             Json{{"sessionId", opened.value["sessionId"]}, {"options", Json::object()}}.dump());
        ASSERT_TRUE(snap.ok) << snap.line;
        EXPECT_EQ(snap.value["path"].get<std::string>().find("pw@"), std::string::npos) << snap.line;

        // The address in every text field of the entry.
        auto saved = ipc.call(
            "upsert_rtsp_history",
            Json{{"entry",
                  {{"sourceId", with_pw}, {"displayName", with_pw}, {"url", with_pw}, {"lastConnectedAt", with_pw}}}}
                .dump());
        ASSERT_TRUE(saved.ok) << saved.line;
        EXPECT_EQ(saved.value,
                  Json::array({{{"sourceId", plain},
                                {"displayName", plain},
                                {"url", plain},
                                {"auth", {{"username", "admin"}, {"password", "pw"}}},
                                {"lastConnectedAt", plain}}}));
        // The session's id still finds its entry, as the page looks it up.
        EXPECT_EQ(saved.value[0]["sourceId"], opened.value["sourceId"]);

        auto preset = ipc.call(
            "upsert_workspace_preset",
            Json{{"preset",
                  {{"id", with_pw},
                   {"name", with_pw},
                   {"layoutMode", 1},
                   {"activeSlotIndex", 0},
                   {"slotSourceIds", {with_pw}},
                   {"sourceProfiles",
                    {{{"sourceId", with_pw}, {"sourceType", "rtsp"}, {"displayName", with_pw}, {"rtspUrl", with_pw}}}},
                   {"createdAt", with_pw},
                   {"updatedAt", with_pw}}}}
                .dump());
        ASSERT_TRUE(preset.ok) << preset.line;
        const Json& stored = preset.value[0];
        EXPECT_EQ(stored["id"], plain);
        EXPECT_EQ(stored["createdAt"], plain);
        EXPECT_EQ(stored["updatedAt"], plain);
        EXPECT_EQ(stored["name"], plain);
        EXPECT_EQ(stored["slotSourceIds"][0], plain);
        EXPECT_EQ(stored["sourceProfiles"][0]["sourceId"], plain);
        EXPECT_EQ(stored["sourceProfiles"][0]["displayName"], plain);
        EXPECT_EQ(stored["sourceProfiles"][0]["rtspUrl"], plain);
        EXPECT_EQ(ipc.finish(), 0);
    }
    const std::string file = file_text(root.str() + "/data/Tarnivell/storage-state.json");
    for (const char* secret : {"admin:pw", "pw@", "\"pw\""}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in\n" << file;
    }
    tarnivell::platform::SecretServiceCredentialStore store;
    EXPECT_EQ(store.lookup(plain)->value_or(""), "pw");
    auto accounts = store.accounts();
    ASSERT_TRUE(accounts);
    EXPECT_EQ(*accounts, std::vector<std::string>{plain});

    // The next start: the entry comes back with its password, and connects with it.
    tarnivell::testing::IpcSession again(env);
    auto listed = again.call("list_rtsp_history");
    ASSERT_TRUE(listed.ok) << listed.line;
    const Json& entry = listed.value[0];
    EXPECT_EQ(entry["auth"]["password"], "pw");
    auto reopened =
        again.call("open_rtsp_source",
                   Json{{"url", entry["url"]}, {"auth", entry["auth"]}, {"sourceId", entry["sourceId"]}}.dump());
    ASSERT_TRUE(reopened.ok) << reopened.line;
    EXPECT_EQ(reopened.value["sourceId"], plain);
    auto snap = again.call("take_snapshot",
                           Json{{"sessionId", reopened.value["sessionId"]}, {"options", Json::object()}}.dump());
    EXPECT_TRUE(snap.ok) << snap.line;
}

// What a caller hands over for the state file is bounded: a longer text is
// refused, naming its field and the limit, before anything changes. The bounds
// count characters, not bytes; texts the storage cuts itself are still cut.
TEST(StoredTextLimits, LongerTextsAreRefusedBeforeAnythingChanges) {
    IpcHome h;
    using Json = nlohmann::json;
    const std::string over(1025, 'n');
    std::string wide;  // 1024 characters of three bytes each
    for (int i = 0; i < 1024; ++i) wide += "\xe7\x95\x8c";
    const auto entry = [](Json fields) {
        Json e{{"sourceId", "s"}, {"displayName", "D"}, {"url", "rtsp://cam/x"}, {"lastConnectedAt", "t"}};
        e.update(fields);
        return Json{{"entry", e}}.dump();
    };
    const auto preset = [](Json fields) {
        Json p{{"id", "p"},
               {"name", "P"},
               {"layoutMode", 1},
               {"activeSlotIndex", 0},
               {"createdAt", "c"},
               {"updatedAt", "u"}};
        p.update(fields);
        return p;
    };
    const Json keys{{"capture", over},
                    {"toggleFullscreen", "Enter"},
                    {"toggleMirror", "M"},
                    {"toggleGuideGrid", "G"},
                    {"toggleCrosshair", "C"}};
    struct Case {
        std::string command;
        std::string args;
        const char* refusal;  // nullptr: taken
    };
    const std::vector<Case> cases{
        {"upsert_rtsp_history",
         entry({{"displayName", wide}, {"url", "rtsp://cam/" + std::string(4085, 'a')}}),
         nullptr},
        {"upsert_rtsp_history",
         entry({{"sourceId", "s2"}, {"displayName", over}}),
         "The displayName of an RTSP history entry may hold at most 1024 characters."},
        {"upsert_rtsp_history",
         entry({{"sourceId", "s3"}, {"url", "rtsp://cam/" + std::string(4086, 'a')}}),
         "The url of an RTSP history entry may hold at most 4096 characters."},
        {"upsert_rtsp_history",
         entry({{"sourceId", "s4"}, {"auth", {{"username", "u"}, {"password", over}}}}),
         "The auth.password of an RTSP history entry may hold at most 1024 characters."},
        {"upsert_workspace_preset",
         Json{{"preset",
               preset({{"sourceProfiles", {{{"sourceId", "a"}, {"sourceType", "uvc"}, {"displayName", over}}}}})}}
             .dump(),
         "The sourceProfiles.displayName of a workspace preset may hold at most 1024 characters."},
        {"replace_workspace_presets",
         Json{{"presets", {preset({{"id", "q"}}), preset({{"id", "r"}, {"slotSourceIds", {"a", over}}})}}}.dump(),
         "The slotSourceIds of a workspace preset may hold at most 1024 characters."},
        {"upsert_workspace_preset", Json{{"preset", preset({{"name", std::string(2000, 'x')}})}}.dump(), nullptr},
        {"update_app_settings",
         Json{{"patch", {{"locale", over}}}}.dump(),
         "The locale of the settings may hold at most 1024 characters."},
        {"update_app_settings",
         Json{{"patch", {{"shortcutBindings", keys}}}}.dump(),
         "The shortcutBindings.capture of the settings may hold at most 1024 characters."},
    };
    std::vector<std::pair<std::string, std::string>> calls;
    for (const Case& c : cases) calls.emplace_back(c.command, c.args);
    calls.emplace_back("list_rtsp_history", "{}");
    calls.emplace_back("list_workspace_presets", "{}");
    calls.emplace_back("get_app_settings", "{}");
    auto answers = h.run(calls);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].refusal == nullptr) {
            EXPECT_TRUE(answers[i].ok) << i << ": " << answers[i].text;
        } else {
            ASSERT_FALSE(answers[i].ok) << i;
            EXPECT_EQ(answers[i].value,
                      Json({{"code", "CAMERA_OPEN_FAILED"}, {"message", cases[i].refusal}, {"retryable", true}}));
        }
    }
    const auto& history = answers[cases.size()].value;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["displayName"], wide);
    const auto& presets = answers[cases.size() + 1].value;
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]["name"], std::string(80, 'x'));
    EXPECT_EQ(answers[cases.size() + 2].text, kDefaultSettings);
    EXPECT_EQ(file_text(h.state_file()).find(over), std::string::npos);
}

TEST(SystemCommands, DebugLogAndCameraSettings) {
    IpcHome h;
    auto logged = h.run({{"debug_log", R"({"scope":"ui","message":"ready"})"},
                         {"debug_log", R"({"scope":"","message":"two\nlines"})"}});
    EXPECT_EQ(logged[0].text, "null");
    EXPECT_NE(h.last_stderr.find("[frontend:ui] ready\n"), std::string::npos) << h.last_stderr;
    EXPECT_NE(h.last_stderr.find("[frontend:] two\nlines\n"), std::string::npos);

    // No gnome-control-center here: it cannot be started.
    auto missing = h.call("open_camera_settings");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(
        missing.text,
        R"x({"code":"CAMERA_PERMISSION_DENIED","message":"Unable to open the system camera settings. No such file or directory (os error 2)","retryable":true})x");

    h.stub("gnome-control-center", "[ \"$1\" = camera ] && exit 0; exit 3");
    EXPECT_EQ(h.call("open_camera_settings").text, "null");
    h.stub("gnome-control-center", "exit 1");
    EXPECT_EQ(error_message(h.call("open_camera_settings")),
              "The system camera settings could not be opened automatically.");
}

}  // namespace
