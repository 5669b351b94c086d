/*
 * Checks the storage service's JSON state file through its effects: a case puts a file or folder
 * in place, starts a service on a private StorageHome, then compares the service's values with the
 * text on disk and the names left in the folder. Starting is itself a step under test, since it
 * loads, rewrites, moves aside and cleans up. The failure cases go on to make a save fail while
 * the service runs and look at the error, the memory and the disk. The last case leaves the state
 * file and drives the process's environment to see which folders come out of it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "../support/file_size_limit.hpp"
#include "fixture.hpp"
#include "platform/app_folders.hpp"
#include "util/log.hpp"

using tarnivell::test::file_text;
using tarnivell::test::put_file;
using tarnivell::test::StorageHome;
namespace fs = std::filesystem;

namespace {

// The loop runs one step past the last character, so the text after the final line feed counts as
// a line too: "a\nb" gives {"a", "b"}, "a\n" gives {"a", ""} and "" gives {""}. A last line of "}"
// therefore also proves that no line feed ends the file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<fs::path> entries_of(const std::string& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    // Directory iteration has no fixed order; sorting lets callers compare with a literal list and
    // rely on positions.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(StateFile, FirstStartWritesTheDefaultsInThePrettyForm) {
    StorageHome h;
    auto service = h.start();
    EXPECT_TRUE(fs::is_directory(h.media()));
    const std::string text = h.state_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    const auto lines = lines_of(text);
    // Stops the case here when the text is short, because the fixed indexes below would read past
    // the vector.
    ASSERT_GT(lines.size(), 30u);
    EXPECT_EQ(lines[0], "{");
    EXPECT_EQ(lines[1], "  \"settings\": {");
    EXPECT_EQ(lines[2], "    \"defaultSnapshotFormat\": \"jpg\",");
    EXPECT_EQ(lines[lines.size() - 2], "  \"analyticsAppFirstOpenTracked\": false");
    EXPECT_EQ(lines.back(), "}");
    EXPECT_NE(text.find("\n    \"shortcutBindings\": {\n      \"capture\": \"Space\","), std::string::npos);
    EXPECT_NE(text.find("\n  \"recentMedia\": [],\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"selectedMediaDir\": null,\n"), std::string::npos);
    EXPECT_TRUE(std::regex_match(service->anonymous_id(), std::regex("anon-[1-9][0-9]{12}")));
    // Only the state file is left behind: no temporary file of the atomic write.
    EXPECT_EQ(entries_of(h.app_support()), std::vector<fs::path>{"storage-state.json"});
    // Readable by its owner alone, whatever the umask.
    EXPECT_EQ(fs::status(h.state_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The id stays for the life of the file.
    const std::string id = service->anonymous_id();
    // The first service is gone before the second starts, so the id can only come from the file.
    service.reset();
    EXPECT_EQ(h.start()->anonymous_id(), id);
}

TEST(StateFile, LoadsWhatIsValidAndTakesDefaultsForTheRest) {
    StorageHome h;
    put_file(h.state_file(),
             R"({"settings":{"defaultSnapshotFormat":"png","mediaDirectoryMode":"default_media_dir",)"
             R"("maxRecordingDurationSec":5,"telemetryEnabled":false,"locale":"zh-CN","appearance":"dark",)"
             R"("shortcutBindings":{"capture":"K","toggleFullscreen":"Enter","toggleMirror":"M","toggleGuideGrid":"G",)"
             R"("toggleCrosshair":"C"},"extra":1},"unknownRoot":{"a":[1,2]},"anonymousId":"anon-7",)"
             R"("selectedMediaDir":null})");
    auto service = h.start();
    EXPECT_EQ(service->settings().default_snapshot_format, "png");
    EXPECT_EQ(service->settings().max_recording_duration_sec, 5u);  // no clamping at load
    EXPECT_FALSE(service->settings().telemetry_enabled);
    EXPECT_EQ(service->settings().shortcut_bindings.capture, "K");
    EXPECT_EQ(service->anonymous_id(), "anon-7");
    // Starting has already rewritten the file: unknown keys are dropped at the root and inside
    // settings, and the flag missing from the input is there with its default.
    const std::string text = h.state_text();
    EXPECT_EQ(text.find("unknownRoot"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"analyticsAppFirstOpenTracked\": false"), std::string::npos);
    // A file with unknown or missing keys still counts as readable, so no copy is set aside.
    EXPECT_EQ(entries_of(h.app_support()), std::vector<fs::path>{"storage-state.json"});
    EXPECT_FALSE(service->media_directory_state().selected_path);
}

TEST(StateFile, ArrayFormTakesItsPositions) {
    StorageHome h;
    // The root array holds only its first two positions, settings and recent media. What would
    // follow takes defaults: an empty RTSP history and a newly made id. The shortcut bindings are
    // positional as well, so "5" lands in toggle_crosshair.
    put_file(h.state_file(),
             R"([{"defaultSnapshotFormat":"png","mediaDirectoryMode":"x","telemetryEnabled":true,"locale":"l",)"
             R"("appearance":"a","shortcutBindings":["1","2","3","4","5"]},)"
             R"([{"path":"/p.jpg","mediaType":"image","createdAt":"1"}]])");
    auto service = h.start();
    EXPECT_EQ(service->settings().shortcut_bindings.toggle_crosshair, "5");
    ASSERT_EQ(service->recent_media().size(), 1u);
    EXPECT_EQ(service->recent_media()[0].path, "/p.jpg");
    EXPECT_TRUE(service->rtsp_history().empty());
    EXPECT_EQ(service->anonymous_id().rfind("anon-", 0), 0u);
}

TEST(StateFile, AnUnreadableFileStartsFromDefaultsAndIsKeptAside) {
    // One bad part rejects the whole file, unlike a missing root key, which only takes its
    // default. Among these are text after the JSON value, a repeated key, null where a string
    // belongs, a media entry without createdAt, and a history whose second entry has only a
    // sourceId.
    const std::string cases[] = {
        "{} trailing",
        R"({"anonymousId":"a","anonymousId":"a"})",
        R"({"anonymousId":null})",
        R"({"recentMedia":[{"path":"/a.jpg","mediaType":"image"}]})",
        R"({"rtspHistory":[{"sourceId":"s","displayName":"d","url":"u","lastConnectedAt":"t"},{"sourceId":"s"}]})",
        std::string("{\"anonymousId\":\"anon-\xff\"}"),  // not UTF-8
        R"([1,2,3,4,5,6,7,8,9])",
        "null",
        "",
    };
    for (const auto& content : cases) {
        // A new home for each content, as the count of two entries below would be wrong with
        // copies left by an earlier round.
        StorageHome h;
        put_file(h.state_file(), content);
        auto service = h.start();
        EXPECT_EQ(service->settings(), tarnivell::contracts::AppSettings{}) << content;
        EXPECT_TRUE(service->recent_media().empty());
        const auto entries = entries_of(h.app_support());
        ASSERT_EQ(entries.size(), 2u) << content;
        // The plain name is a prefix of the set-aside one and so sorts first: entries[0] is the
        // new file, entries[1] the old content, kept byte for byte.
        EXPECT_EQ(entries[0], "storage-state.json");
        EXPECT_EQ(entries[1].string().rfind("storage-state.json.unreadable-", 0), 0u);
        EXPECT_EQ(file_text(h.app_support() + "/" + entries[1].string()), content);
        EXPECT_EQ(h.state_text().front(), '{');
    }
}

TEST(StateFile, AFolderInPlaceOfTheFileIsMovedAside) {
    StorageHome h;
    // Creating "inner" makes the state file's own path a folder, and a non-empty one; it must be
    // moved whole, with its content.
    fs::create_directories(h.state_file() + "/inner");
    auto service = h.start();
    EXPECT_TRUE(fs::is_regular_file(h.state_file()));
    const auto entries = entries_of(h.app_support());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(fs::is_directory(h.app_support() + "/" + entries[1].string() + "/inner"));
}

TEST(StateFile, AFailedWriteKeepsTheChangeInMemoryAndTheOldFileOnDisk) {
    StorageHome h;
    auto service = h.start();
    const std::string before = h.state_text();
    // A non-empty folder where the file is cannot be replaced by a rename.
    fs::remove(h.state_file());
    fs::create_directories(h.state_file() + "/x");
    tarnivell::contracts::AppSettingsPatch patch;
    patch.locale = "zh-CN";
    auto written = service->update_app_settings(std::move(patch));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "CAMERA_OPEN_FAILED");
    // Only the start is compared, since the system's reason follows it.
    EXPECT_EQ(written.error().message.rfind("Unable to persist local storage state. ", 0), 0u);
    EXPECT_FALSE(written.error().retryable);
    // No temporary file is left over.
    EXPECT_EQ(entries_of(h.app_support()), std::vector<fs::path>{"storage-state.json"});

    // The next good write carries the change; a deleted folder is made again.
    fs::remove_all(h.app_support());
    // No new patch is given here, so the locale found in the file below can only come from the
    // change kept in memory.
    ASSERT_TRUE(service->persist_state());
    EXPECT_NE(h.state_text().find("\"locale\": \"zh-CN\""), std::string::npos);
    EXPECT_NE(before, h.state_text());
}

TEST(StateFile, AFailedSettingsSaveIsAnsweredAndLoggedWithItsReason) {
    StorageHome h;
    auto service = h.start();
    const std::string before = h.state_text();
    // Capturing begins after start-up, so the exact comparison below sees only what the failed
    // save logs.
    tarnivell::log::Capture logs;
    {
        // The default state runs to more than 30 lines and cannot fit in 64 bytes, so the write
        // fails with EFBIG, error 27 on Linux. The inner block lifts the limit before the later
        // checks.
        tarnivell::test::FileSizeLimit full(64);  // as a full disk would
        tarnivell::contracts::AppSettingsPatch patch;
        patch.locale = "zh-CN";
        const auto answered = service->update_app_settings(std::move(patch));
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().code, "CAMERA_OPEN_FAILED");
        EXPECT_EQ(answered.error().message, "Unable to persist local storage state. File too large (os error 27)");
    }
    // The change stays in memory; the next save carries it.
    EXPECT_EQ(service->settings().locale, "zh-CN");
    // The old text is untouched because the failure hits the temporary file, before any rename.
    EXPECT_EQ(h.state_text(), before);
    EXPECT_EQ(logs.text(),
              "[storage] unable to save the state file error=\"Unable to persist local storage state. "
              "File too large (os error 27)\"\n");
    EXPECT_EQ(entries_of(h.app_support()), std::vector<fs::path>{"storage-state.json"});
}

TEST(StateFile, LeftoverTemporaryFilesOfAKilledSaveGoAtTheNextStart) {
    StorageHome h;
    // This service ends at once; it is run only to leave a folder with a valid state file.
    h.start();
    put_file(h.app_support() + "/.storage-state.json.tmp-a1B2c3", "{\"settings\":");
    put_file(h.app_support() + "/.storage-state.json.tmp-Zz9", "");
    put_file(h.app_support() + "/feedback-submissions.jsonl", "{}\n");
    // Shares the temporary files' prefix but is a folder, so the clean-up must leave it, as it
    // must the unrelated .jsonl file.
    fs::create_directory(h.app_support() + "/.storage-state.json.tmp-folder");
    h.start();
    EXPECT_EQ(
        entries_of(h.app_support()),
        (std::vector<fs::path>{".storage-state.json.tmp-folder", "feedback-submissions.jsonl", "storage-state.json"}));
}

TEST(AppFolders, FollowHomeAndTheDataFolder) {
    StorageHome h;
    const char* old_home = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned; old_home serves afterwards
    // only to tell whether HOME was set.
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", h.home.str().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    auto folders = tarnivell::platform::app_folders_from_environment();
    EXPECT_EQ(folders.application_support, h.home.path() / ".local/share/Tarnivell");
    EXPECT_EQ(folders.default_media, h.home.path() / "Pictures/Tarnivell");

    ::setenv("XDG_DATA_HOME", (h.home / "data").c_str(), 1);
    EXPECT_EQ(tarnivell::platform::app_folders_from_environment().application_support,
              h.home.path() / "data/Tarnivell");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the base-directory rules say
    EXPECT_EQ(tarnivell::platform::app_folders_from_environment().application_support,
              h.home.path() / ".local/share/Tarnivell");
    ::unsetenv("XDG_DATA_HOME");

    // Without HOME, the current folder is the base.
    const auto cwd = fs::current_path();
    // The fallback depends on the working folder, so it is moved into the test home first and put
    // back before that home is removed.
    fs::current_path(h.home.path());
    ::unsetenv("HOME");
    EXPECT_EQ(tarnivell::platform::app_folders_from_environment().default_media, h.home.path() / "Pictures/Tarnivell");
    fs::current_path(cwd);
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
