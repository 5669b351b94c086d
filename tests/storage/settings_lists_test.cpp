// The settings patch, the media folder, the launch state and the three lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "fixture.hpp"
#include "json/json.hpp"

namespace c = tarnivell::contracts;
namespace storage = tarnivell::storage;
using tarnivell::test::put_file;
using tarnivell::test::StorageHome;
namespace fs = std::filesystem;

namespace {

// Turns a row's JSON text into the patch type through the same JSON conversion used elsewhere in
// the suite. The text must be valid JSON, because the parse result is dereferenced before the
// conversion that EXPECT_TRUE reports on.
c::AppSettingsPatch patch_from(const std::string& json_text) {
    auto value = tarnivell::json::parse(json_text);
    auto patch = tarnivell::json::from_value<c::AppSettingsPatch>(*value);
    EXPECT_TRUE(patch) << patch.error();
    return *patch;
}

// Table test: each row's patch goes to a newly started service, the row's check looks at the
// returned settings, and those are then compared with the service's own copy and with what another
// start on the same home reads back.
TEST(SettingsPatch, BoundsAndCleansEachSetting) {
    struct Case {
        std::string patch;
        std::function<void(const c::AppSettings&)> check;
    };
    // Longer than the 96 characters that a naming template may keep, so the cut is visible.
    const std::string many(120, 'x');
    const Case cases[] = {
        {R"({"maxRecordingDurationSec":30})", [](auto& s) { EXPECT_EQ(s.max_recording_duration_sec, 60u); }},
        {R"({"maxRecordingDurationSec":20000})", [](auto& s) { EXPECT_EQ(s.max_recording_duration_sec, 14400u); }},
        {R"({"maxRecordingDurationSec":600})", [](auto& s) { EXPECT_EQ(s.max_recording_duration_sec, 600u); }},
        {R"({"appearance":"DARK"})", [](auto& s) { EXPECT_EQ(s.appearance, "dark"); }},
        {R"({"appearance":" Light\u00a0"})", [](auto& s) { EXPECT_EQ(s.appearance, "light"); }},
        {R"({"appearance":""})", [](auto& s) { EXPECT_EQ(s.appearance, "system"); }},
        {R"({"locale":" zh-CN ","defaultSnapshotFormat":"PNG"})",
         [](auto& s) {
             // Locale and snapshot format are stored exactly as given, padding and capitals
             // included, unlike appearance, which is trimmed and lower-cased.
             EXPECT_EQ(s.locale, " zh-CN ");
             EXPECT_EQ(s.default_snapshot_format, "PNG");
         }},
        {R"({"shortcutBindings":{"capture":" k ","toggleFullscreen":"","toggleMirror":"   ","toggleGuideGrid":"G","toggleCrosshair":"\t"}})",
         [](auto& s) { EXPECT_EQ(s.shortcut_bindings, (c::ShortcutBindings{"k", "Enter", "M", "G", "C"})); }},
        {R"({"recordingAutomation":{"enabled":true,"startDelaySec":5000,"plannedDurationSec":0,"namingTemplate":"   ","archiveRule":" Date_Source "}})",
         [](auto& s) {
             // One row covers four rules: a delay of 5000 comes down to 1800, a planned duration
             // of 0 rises to 5, a blank template becomes the default one, and the archive rule is
             // trimmed and lower-cased before it is matched.
             EXPECT_EQ(s.recording_automation,
                       (c::RecordingAutomationSettings{true, 1800, 5, "{date}-{time}-{source}", "date_source"}));
         }},
        {R"({"recordingAutomation":{"enabled":false,"startDelaySec":7,"plannedDurationSec":2000,"namingTemplate":"  )" +
             many + R"(","archiveRule":"weekly"}})",
         [&](auto& s) {
             // The planned duration has an upper bound as well: 2000 becomes 1800. The delay of 7
             // is within range and passes unchanged.
             EXPECT_EQ(s.recording_automation.planned_duration_sec, 1800u);
             EXPECT_EQ(s.recording_automation.start_delay_sec, 7u);
             // The template arrives as two spaces and 120 x's. Getting 96 x's shows that trimming
             // comes before the cut; the other order would leave 94.
             EXPECT_EQ(s.recording_automation.naming_template, std::string(96, 'x'));
             // "weekly" is not a known archive rule and falls back to "source".
             EXPECT_EQ(s.recording_automation.archive_rule, "source");
         }},
        // 96 characters counted as Unicode scalar values, not bytes.
        {R"({"recordingAutomation":{"enabled":false,"startDelaySec":0,"plannedDurationSec":5,"namingTemplate":")" +
             [] {
                 std::string s;
                 // Each pass appends one two-byte UTF-8 character, which gives 100 characters in
                 // 200 bytes.
                 for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
                 return s;
             }() +
             R"(","archiveRule":"none"}})",
         [](auto& s) {
             // 96 characters of two bytes each make 192 bytes. A cut counted in bytes would have
             // left 96.
             EXPECT_EQ(s.recording_automation.naming_template.size(), 192u);
             EXPECT_EQ(s.recording_automation.archive_rule, "none");
         }},
    };
    for (const auto& tc : cases) {
        // A new home for each row keeps the settings saved by one patch from reaching the next.
        StorageHome h;
        auto service = h.start();
        SCOPED_TRACE(tc.patch);
        const c::AppSettings answered = service->update_app_settings(patch_from(tc.patch)).value();
        tc.check(answered);
        EXPECT_EQ(answered, service->settings());
        EXPECT_EQ(h.start()->settings(), answered);  // written
    }
}

TEST(MediaFolder, SelectResetAndThePreferenceCheck) {
    StorageHome h;
    auto service = h.start();
    const std::string chosen = h.home / "Chosen Media";

    // A chosen mode without a chosen folder falls back.
    EXPECT_EQ(
        service->update_app_settings(patch_from(R"({"mediaDirectoryMode":"user_selected_dir"})"))->media_directory_mode,
        "default_media_dir");

    // Spaces and tabs alone count as no path, and the call fails without changing the mode.
    auto blank = service->select_media_directory(" \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "A media directory path is required before Tarnivell can save it.");

    // The outer spaces are trimmed, but the trailing slash is part of the stored path, so later
    // expectations use chosen + "/".
    auto selected = service->select_media_directory("  " + chosen + "/  ");
    ASSERT_TRUE(selected);
    // The fields are, in order, the mode, the active folder, the default folder and the remembered
    // choice. Selecting also creates the folder on disk, as the next check shows.
    EXPECT_EQ(*selected, (c::MediaDirectoryState{"user_selected_dir", chosen + "/", h.media(), chosen + "/"}));
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_EQ(service->media_directory_label(), chosen + "/");

    // Deleted outside the application: made again and kept active.
    fs::remove_all(chosen);
    // Asking for the state is what recreates the folder, so this call has to come before the
    // is_directory check.
    EXPECT_EQ(service->media_directory_state().mode, "user_selected_dir");
    EXPECT_TRUE(fs::is_directory(chosen));

    auto reset = service->reset_media_directory_to_default();
    // A reset switches the active folder but keeps the choice in the last field, which is what
    // lets the patch below bring it back without naming a path.
    EXPECT_EQ(reset, (c::MediaDirectoryState{"default_media_dir", h.media(), h.media(), chosen + "/"}));
    // A patch makes the remembered folder active again.
    EXPECT_EQ(
        service->update_app_settings(patch_from(R"({"mediaDirectoryMode":"user_selected_dir"})"))->media_directory_mode,
        "user_selected_dir");
    EXPECT_EQ(service->active_media_directory(), chosen + "/");

    // A folder that cannot be made: the default is active, the choice is kept.
    fs::remove_all(chosen);
    // A regular file now holds the folder's name, so the directory cannot be created there.
    put_file(chosen, "a file where the folder was");
    auto state = service->media_directory_state();
    // The reported mode is the one in effect, not the stored one: it reads as the default while
    // selected_path still holds the choice.
    EXPECT_EQ(state.mode, "default_media_dir");
    EXPECT_EQ(state.selected_path, chosen + "/");
    // The parent of this path is the regular file made above, so creating the directory fails with
    // the system's "Not a directory" error.
    auto refused = service->select_media_directory(chosen + "/sub");
    ASSERT_FALSE(refused);
    // rfind with position 0 is a prefix test: it returns 0 when the message starts with this text,
    // and whatever follows is left open.
    EXPECT_EQ(refused.error().message.rfind("Unable to prepare the selected media directory. Not a directory", 0), 0u);
    // A stored mode outside the two values behaves as the default but stays.
    ASSERT_TRUE(service->update_app_settings(patch_from(R"({"mediaDirectoryMode":"elsewhere"})")));
    // Here the mode is reported as stored, although the active folder is the default.
    EXPECT_EQ(service->media_directory_state().mode, "elsewhere");
    EXPECT_EQ(service->active_media_directory(), h.media());
}

TEST(LaunchState, IsHandedOutOnceAndNamesTheChannel) {
    StorageHome h;
    ::unsetenv("TARNIVELL_DISTRIBUTION_CHANNEL");
    // The channel variable is cleared above, so a value in the developer's shell cannot change the
    // channel expected below.
    auto service = h.start();
    auto first = service->consume_analytics_launch_state();
    EXPECT_TRUE(first.should_track_app_installed);
    EXPECT_TRUE(first.should_track_app_first_open);
    EXPECT_EQ(first.install_channel, "direct_download");
    // A second start on the same home sees both flags already used, so handing them out is
    // recorded on disk and not just in the first service.
    auto second = h.start()->consume_analytics_launch_state();
    EXPECT_FALSE(second.should_track_app_installed);
    EXPECT_FALSE(second.should_track_app_first_open);

    const std::string bundle = h.home / "App/Contents";
    fs::create_directories(bundle + "/MacOS");
    fs::create_directories(h.home / "Outer/Contents/Inner/Contents/MacOS");
    // This profile sits in the outer Contents folder, as the decoy for the last check of this
    // test.
    put_file(h.home / "Outer/Contents/embedded.provisionprofile", "x");
    // The executable itself is not created; the channel is worked out from its path and from what
    // lies in the enclosing Contents folder.
    const std::optional<fs::path> exe = fs::path(bundle) / "MacOS/tarnivell";
    EXPECT_EQ(storage::install_channel(nullptr, exe), "direct_download");
    put_file(bundle + "/embedded.provisionprofile", "x");
    // The same executable changes from "direct_download" to "app_store" as soon as a provisioning
    // profile is in its Contents folder.
    EXPECT_EQ(storage::install_channel(nullptr, exe), "app_store");
    // A recognised channel name is trimmed and takes precedence over the profile.
    EXPECT_EQ(storage::install_channel(" testflight\n", exe), "testflight");
    // Names are matched with their case. "TestFlight" is not recognised, so the profile decides
    // and the answer is "app_store".
    EXPECT_EQ(storage::install_channel("TestFlight", exe), "app_store");
    // With an empty name and no executable path there is nothing to go by, and the default channel
    // is the answer.
    EXPECT_EQ(storage::install_channel("", std::nullopt), "direct_download");
    // The nearest "Contents" decides, whatever lies higher up.
    EXPECT_EQ(storage::install_channel(nullptr, fs::path(h.home / "Outer/Contents/Inner/Contents/MacOS/t")),
              "direct_download");
}

// The smallest item the list tests need: they tell items apart by path alone.
c::MediaItem item(const std::string& path) {
    return c::MediaItem{path, "image", "1", std::nullopt, {}, {}, {}, {}};
}

// A state file whose recent list holds these paths, in this order.
std::string state_with_media(const std::vector<std::string>& paths) {
    // The text is built from the storage's own disk type, so it has the form a start reads.
    // Nothing is deduplicated or cut here, which lets tests write lists that normal insertions
    // would not produce.
    storage::StorageStateDisk disk;
    for (const auto& path : paths) disk.recent_media.push_back(item(path));
    return tarnivell::json::to_compact(disk);
}

// The notes of snapshots not yet listed, at a start: a snapshot still there is
// listed and its note goes, with or without the note's content; a snapshot gone
// takes its note; one whose folder is not there (a disk not mounted) keeps it.
TEST(RecentMedia, ASnapshotNotedButNotListedIsListedAtTheStart) {
    StorageHome h;
    // The space and the percent sign are there to show that such characters survive the trip
    // through the note and into the state file.
    const std::string shot = h.media() + "/cam/shot 1%.jpg";
    const std::string bare = h.media() + "/cam/bare.jpg";
    put_file(shot, "x");
    put_file(bare, "x");
    // Declared outside the block because the note paths are needed after the first service has
    // ended.
    std::optional<std::string> noted, noted_bare, noted_gone, noted_away;
    {
        // This service ends with the block, so the notes can be altered before the next start
        // picks them up.
        auto service = h.start();
        noted =
            service->note_unlisted_snapshot(tarnivell::contracts::MediaItem{shot, "image", "7", "Cam", 64, 48, {}, {}});
        noted_bare =
            service->note_unlisted_snapshot(tarnivell::contracts::MediaItem{bare, "image", "8", "Cam", {}, {}, {}, {}});
        noted_gone = service->note_unlisted_snapshot(
            tarnivell::contracts::MediaItem{h.media() + "/cam/gone.jpg", "image", "9", "Cam", {}, {}, {}, {}});
        // The folder "unmounted/cam" is not created, which sets this case apart from the "gone"
        // one, where the folder exists and just the file is absent.
        noted_away = service->note_unlisted_snapshot(
            tarnivell::contracts::MediaItem{h.home / "unmounted/cam/x.jpg", "image", "9", "Cam", {}, {}, {}, {}});
    }
    // Each result is the path of a note file, and this must hold before the dereferences below.
    ASSERT_TRUE(noted && noted_bare && noted_gone && noted_away);
    // Only the name could be written (a full disk).
    put_file(*noted_bare, "");
    auto service = h.start();
    const auto listed = service->list_recent_media(10);
    // The two snapshots still on disk; the gone and the unmounted ones are not listed.
    ASSERT_EQ(listed.size(), 2u);
    std::map<std::string, tarnivell::contracts::MediaItem> by_path;
    // Keyed by path so that the checks do not depend on the order in which the notes were taken
    // up.
    for (const auto& m : listed) by_path[m.path] = m;
    EXPECT_EQ(by_path.at(shot), (tarnivell::contracts::MediaItem{shot, "image", "7", "Cam", 64, 48, {}, {}}));
    // The note for this file was emptied, so the label "Cam" is lost and the bucket "cam" matches
    // the name of the folder holding the snapshot. A creation time is filled in as well.
    EXPECT_EQ(by_path.at(bare).source_bucket, "cam");
    EXPECT_FALSE(by_path.at(bare).created_at.empty());
    EXPECT_FALSE(fs::exists(*noted));
    EXPECT_FALSE(fs::exists(*noted_bare));
    EXPECT_FALSE(fs::exists(*noted_gone));
    EXPECT_TRUE(fs::exists(*noted_away));
    // The recovered snapshot is in the state file too, with its name unescaped.
    EXPECT_NE(h.state_text().find("shot 1%.jpg"), std::string::npos);
}

// Only files are media: a folder that took a listed name, or a link to one, is
// dropped at the next listing; a link to a file stays.
TEST(RecentMedia, OnlyFilesAreListed) {
    StorageHome h;
    auto service = h.start();
    const std::string file = h.home / "shot.jpg";
    const std::string folder = h.home / "dir.jpg";
    const std::string to_folder = h.home / "to-dir.jpg";
    const std::string to_file = h.home / "to-shot.jpg";
    put_file(file, "x");
    fs::create_directories(folder);
    // Symbolic links are judged by their target: this one leads to a folder and is dropped, the
    // next leads to a file and stays.
    fs::create_symlink(folder, to_folder);
    fs::create_symlink(file, to_file);
    for (const auto& path : {file, folder, to_folder, to_file}) service->add_media(item(path));
    const auto listed = service->list_recent_media(10);
    std::vector<std::string> paths;
    for (const auto& m : listed) paths.push_back(m.path);
    // Newest insertion first: to_file was added last and file first, and the two folder entries
    // between them are gone.
    EXPECT_EQ(paths, (std::vector<std::string>{to_file, file}));
}

TEST(RecentMedia, BoundOrderPruningAndRemoval) {
    StorageHome h;
    auto service = h.start();
    std::vector<std::string> files;
    // Eleven files against a limit of ten, so the first one, m0, is pushed out and the list runs
    // from m10 down to m1.
    for (int i = 0; i < 11; ++i) {
        files.push_back(h.home / ("m" + std::to_string(i) + ".jpg"));
        put_file(files.back(), "x");
        service->add_media(item(files.back()));
    }
    auto listed = service->list_recent_media(100);
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed.front().path, files[10]);
    EXPECT_EQ(listed.back().path, files[1]);

    // The same path again moves to the front; the length stays.
    service->add_media(item(files[5]));
    // The limit shortens the answer but not the stored list, which still has ten entries.
    listed = service->list_recent_media(3);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].path, files[5]);
    EXPECT_EQ(listed[1].path, files[10]);
    EXPECT_EQ(service->recent_media().size(), 10u);

    // A file deleted outside the app disappears at the next listing, even with limit 0.
    fs::remove(files[10]);
    // The limit is applied after the pruning: the answer is empty, yet the deleted file has left
    // the list, and the start below shows that the shorter list was saved.
    EXPECT_TRUE(service->list_recent_media(0).empty());
    EXPECT_EQ(service->recent_media().size(), 9u);
    EXPECT_EQ(h.start()->recent_media().size(), 9u);

    // Removal compares paths byte for byte and takes every copy (a file
    // written by hand may list a path twice).
    service.reset();
    // Written while no service is running, so the next start takes its list from this file.
    put_file(h.state_file(), state_with_media({files[5], files[1], files[5]}));
    service = h.start();
    // Loading keeps the duplicate: all three entries are there.
    ASSERT_EQ(service->recent_media().size(), 3u);
    ASSERT_TRUE(service->remove_recent_media(files[5]));
    // begin and end come from separate calls, so recent_media has to return a reference to one and
    // the same list.
    EXPECT_TRUE(std::none_of(service->recent_media().begin(),
                             service->recent_media().end(),
                             [&](const c::MediaItem& m) { return m.path == files[5]; }));
    // The modification time shows whether the file was written; a failed removal must leave it
    // alone.
    const auto before = fs::last_write_time(h.state_file());
    // Differs from the listed m1.jpg in case alone, so a comparison that ignored case would remove
    // that entry.
    auto missing = service->remove_recent_media(h.home / "M1.JPG");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "The requested media path could not be removed from the scaffold index.");
    EXPECT_EQ(fs::last_write_time(h.state_file()), before);

    // A longer list read from the file is cut only at the next insertion.
    service.reset();
    put_file(h.state_file(), state_with_media(std::vector<std::string>(14, files[1])));
    service = h.start();
    // All 14 entries name the same existing file, so pruning takes none, and listing neither
    // merges duplicates nor applies the limit of ten.
    EXPECT_EQ(service->list_recent_media(100).size(), 14u);
    service->add_media(item(files[2]));
    // The insertion makes 15 entries and the cut brings them to ten. Copies of other paths are not
    // merged, otherwise just two would be left.
    EXPECT_EQ(service->recent_media().size(), 10u);
}

// The id also fills the neighbouring text field, so each entry is told apart by its id and its
// address.
c::RtspHistoryEntry hist(const std::string& id, const std::string& url) {
    return c::RtspHistoryEntry{id, id, url, std::nullopt, "t"};
}

TEST(RtspHistory, SameIdOrUrlIsTheSameEntry) {
    StorageHome h;
    auto service = h.start();
    service->upsert_rtsp_history(hist("a", "rtsp://a"));
    service->upsert_rtsp_history(hist("b", "rtsp://b"));
    // Shares its id with the first entry and its address with the second. Both are removed before
    // it goes in, so one entry is left.
    service->upsert_rtsp_history(hist("a", "rtsp://b"));  // displaces both
    ASSERT_EQ(service->rtsp_history().size(), 1u);
    // With the entry already there this makes 21, one over the limit of 20. The oldest drops out,
    // leaving n19 at the front and n0 at the back.
    for (int i = 0; i < 20; ++i)
        service->upsert_rtsp_history(hist("n" + std::to_string(i), "rtsp://n" + std::to_string(i)));
    ASSERT_EQ(service->rtsp_history().size(), 20u);
    EXPECT_EQ(service->rtsp_history().front().source_id, "n19");
    EXPECT_EQ(service->rtsp_history().back().source_id, "n0");

    const auto before = fs::last_write_time(h.state_file());
    // The id is compared as given: the padded " n3 " matches nothing. A removal without a match
    // succeeds quietly and, as the time check shows, does not write the file.
    service->remove_rtsp_history(" n3 ");
    service->remove_rtsp_history("unknown");
    EXPECT_EQ(service->rtsp_history().size(), 20u);
    EXPECT_EQ(fs::last_write_time(h.state_file()), before);
    service->remove_rtsp_history("n3");
    EXPECT_EQ(service->rtsp_history().size(), 19u);
}

// Starts from values that normalisation leaves alone, so a test changes just the fields it is
// about.
c::WorkspacePreset preset(std::string id, std::string name = "P") {
    c::WorkspacePreset p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.layout_mode = 2;
    p.created_at = "2026-01-01T00:00:00.000Z";
    p.updated_at = "2026-01-02T00:00:00.000Z";
    return p;
}

// The blank optional texts and the padded address are deliberate input for normalisation: blank
// ones become absent and the address is trimmed.
c::WorkspacePresetSourceProfile profile(std::string id, std::string name = "", std::optional<std::uint32_t> fps = {}) {
    return c::WorkspacePresetSourceProfile{std::move(id),
                                           c::SourceType::rtsp,
                                           std::move(name),
                                           std::string(" "),
                                           fps,
                                           std::string(" rtsp://x "),
                                           std::string("")};
}

TEST(Presets, NormalisationOfEveryField) {
    auto p = preset("   ", "   ");
    p.layout_mode = 0;
    // Becomes 0 here, where the layout ends up as 1; the second preset below keeps slot 2 with
    // layout 4.
    p.active_slot_index = 3;
    p.created_at = " ";
    p.updated_at = "";
    // The slots always come out as four. The second id trims to "a", which slot 0 already holds,
    // so its slot is emptied rather than closed up, and the fifth id, "c", is dropped.
    p.slot_source_ids = {std::string("a"), std::string(" a "), std::nullopt, std::string("b"), std::string("c")};
    // Profiles are matched by trimmed id and the first wins, so " x" is dropped as a duplicate of
    // "x", and the blank id goes too. A frame rate of 0 becomes absent, and an empty name is
    // replaced by the id.
    p.source_profiles = {profile("x", "", 0), profile(" x", "other"), profile("  "), profile("y", " Y ", 25)};
    // The time is passed in as text, so the generated id and the filled-in dates can be compared
    // exactly.
    auto n = storage::normalize_workspace_preset_at(p, "1773483330000");
    EXPECT_EQ(n.id, "preset-1773483330000");
    EXPECT_EQ(n.name, "Workspace Preset");
    EXPECT_EQ(n.layout_mode, 1);
    EXPECT_EQ(n.active_slot_index, 0u);
    EXPECT_EQ(n.created_at, "1773483330000");
    EXPECT_EQ(n.updated_at, "1773483330000");
    EXPECT_EQ(n.slot_source_ids, (std::vector<std::optional<std::string>>{"a", std::nullopt, std::nullopt, "b"}));
    ASSERT_EQ(n.source_profiles.size(), 2u);
    EXPECT_EQ(n.source_profiles[0],
              (c::WorkspacePresetSourceProfile{
                  "x", c::SourceType::rtsp, "x", std::nullopt, std::nullopt, "rtsp://x", std::nullopt}));
    EXPECT_EQ(n.source_profiles[1].display_name, "Y");
    EXPECT_EQ(n.source_profiles[1].fps, 25u);

    auto q = preset(" keep ", std::string(81, 'n'));
    // Layout modes are clamped to 1 through 4: 9 becomes 4 here, and 0 became 1 above.
    q.layout_mode = 9;
    q.active_slot_index = 2;
    q.slot_source_ids = {std::string(""), std::string("x")};
    auto m = storage::normalize_workspace_preset_at(q, "5");
    EXPECT_EQ(m.id, "keep");
    EXPECT_EQ(m.name, std::string(80, 'n'));
    EXPECT_EQ(m.layout_mode, 4);
    EXPECT_EQ(m.active_slot_index, 2u);
    // An empty id means an empty slot, and a short list is padded to four with empty slots.
    EXPECT_EQ(m.slot_source_ids,
              (std::vector<std::optional<std::string>>{std::nullopt, "x", std::nullopt, std::nullopt}));
    EXPECT_EQ(m.created_at, "2026-01-01T00:00:00.000Z");
    // Even a preset with no slots at all gets four.
    EXPECT_EQ(storage::normalize_workspace_preset_at(preset("e"), "5").slot_source_ids.size(), 4u);
}

TEST(Presets, UpsertReplaceAndRemove) {
    StorageHome h;
    auto service = h.start();
    service->upsert_workspace_preset(preset("one"));
    service->upsert_workspace_preset(preset("two"));
    // The id is trimmed before the lookup, so this replaces "one" instead of adding a third
    // preset.
    service->upsert_workspace_preset(preset("  one  ", "renamed"));
    ASSERT_EQ(service->workspace_presets().size(), 2u);
    EXPECT_EQ(service->workspace_presets()[0].name, "renamed");

    std::vector<c::WorkspacePreset> many;
    for (int i = 0; i < 25; ++i) many.push_back(preset("p" + std::to_string(i)));
    // With this and the next change, p0 occurs three times, and the later two are dropped. The 23
    // distinct presets are then cut to 20 in their given order: p0, p1, p3, p5 and so on up to p21
    // at index 19.
    many[2].id = "p0";
    many[4].id = " p0";
    service->replace_workspace_presets(many);
    ASSERT_EQ(service->workspace_presets().size(), 20u);
    EXPECT_EQ(service->workspace_presets()[0].id, "p0");
    EXPECT_EQ(service->workspace_presets()[2].id, "p3");
    EXPECT_EQ(service->workspace_presets()[19].id, "p21");

    // Two blank ids in the same millisecond share their id: the first is kept.
    service->replace_workspace_presets({preset(""), preset(" ")});
    // The generated id depends on the clock, so the count is one when both fall in the same
    // millisecond and two otherwise.
    EXPECT_LE(service->workspace_presets().size(), 2u);

    const auto before = fs::last_write_time(h.state_file());
    // The list now holds presets with generated ids, so nothing matches and the file is not
    // written.
    service->remove_workspace_preset(" p3");
    EXPECT_EQ(fs::last_write_time(h.state_file()), before);
    service->replace_workspace_presets({});
    EXPECT_TRUE(service->workspace_presets().empty());
    // An emptied list stays in the file as an empty array; its key is not left out.
    EXPECT_NE(h.state_text().find("\"workspacePresets\": []"), std::string::npos);
}

}  // namespace
