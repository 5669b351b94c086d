// Media library commands end to end: desktop programs are stubs first on
// PATH, the file manager a stand-in on a private session bus.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "../peers/dbus_session.hpp"
#include "../peers/peer_process.hpp"
#include "ipc.hpp"

using tarnivell::test::error_message;
using tarnivell::test::file_text;
using tarnivell::test::IpcHome;
using tarnivell::test::json_text;
using tarnivell::test::put_file;
namespace fs = std::filesystem;

namespace {

// A gio stub that records its arguments, one per line, and exits as told.
void gio_stub(const IpcHome& h, int status) {
    h.stub("gio",
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + h.home / "gio.calls" + "'; done; exit " +
               std::to_string(status));
}

TEST(OpenMedia, PassesAFileUriAndRecordsTheEvent) {
    IpcHome h;
    gio_stub(h, 0);
    const std::string file = h.media() + "/-rf shot.JPG";
    put_file(file, "x");
    auto answers = h.run({{"open_media", R"({"path":"   "})"}, {"open_media", "{\"path\":" + json_text(file) + "}"}});
    EXPECT_EQ(error_message(answers[0]), "A path is required before the selected media file can be opened.");
    EXPECT_EQ(answers[1].text, "null");
    // A name that starts with "-" reaches gio as a URI, never as an option.
    EXPECT_EQ(file_text(h.home / "gio.calls"), "open\nfile://" + h.media() + "/-rf%20shot.JPG\n");
    EXPECT_NE(h.last_stderr.find("skipped event=\"recent_media_opened\""), std::string::npos) << h.last_stderr;

    gio_stub(h, 2);
    EXPECT_EQ(error_message(h.call("open_media", "{\"path\":" + json_text(file) + "}")),
              "The selected media file could not be opened with the system handler.");
    // No gio on PATH at all: it cannot be started.
    fs::remove(h.stubs + "/gio");
    h.path_env = h.stubs;
    EXPECT_EQ(error_message(h.call("open_media", "{\"path\":" + json_text(file) + "}")),
              "Unable to open the selected media file with the system handler. No such file or directory (os error 2)");
}

TEST(RevealInFinder, AsksTheFileManagerOrOpensTheFolder) {
    tarnivell::test_peers::DbusSession bus(false);
    IpcHome h;
    h.bus_address = bus.address();
    gio_stub(h, 0);
    const std::string file = h.home / "Pictures/Tarnivell/cam/260314101530.png";
    put_file(file, "x");
    const std::string blank = h.call("reveal_in_finder", R"({"path":" "})").text;
    EXPECT_NE(blank.find("A path is required before a file manager reveal can be attempted."), std::string::npos);
    EXPECT_EQ(error_message(h.call("reveal_in_finder", "{\"path\":" + json_text(file + ".gone") + "}")),
              "The selected media file no longer exists on disk.");

    // No file manager on the bus: its folder is opened instead.
    EXPECT_EQ(h.call("reveal_in_finder", "{\"path\":" + json_text(file) + "}").text, "null");
    EXPECT_EQ(file_text(h.home / "gio.calls"), "open\nfile://" + h.media() + "/cam\n");
    EXPECT_NE(h.last_stderr.find("skipped event=\"reveal_in_finder\""), std::string::npos);

    // With one, the item itself is shown.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    tarnivell::test::PeerProcess manager(
        {"/usr/bin/python3", std::string(TARNIVELL_TEST_PEERS_DIR) + "/file_manager1.py", h.home / "shown"});
    ASSERT_EQ(manager.first_line(), "ready");
    fs::remove(h.home / "gio.calls");
    EXPECT_EQ(h.call("reveal_in_finder", "{\"path\":" + json_text(file) + "}").text, "null");
    EXPECT_EQ(file_text(h.home / "shown"), "file://" + file + "\n");
    EXPECT_FALSE(fs::exists(h.home / "gio.calls"));
}

TEST(DeleteMedia, DeletesTheFileThenTheEntry) {
    IpcHome h;
    const std::string listed = h.home / "Pictures/Tarnivell/cam/a.jpg";
    const std::string unlisted = h.media() + "/b.jpg";
    put_file(listed, "a");
    put_file(unlisted, "b");
    put_file(h.state_file(),
             R"({"recentMedia":[{"path":")" + listed +
                 R"(","mediaType":"image","createdAt":"1"},)"
                 R"({"path":")" +
                 listed +
                 R"(","mediaType":"image","createdAt":"2"},)"
                 R"({"path":")" +
                 h.media() + "/gone.jpg" + R"(","mediaType":"image","createdAt":"3"}]})");
    auto answers = h.run({
        {"delete_media", "{\"path\":" + json_text(h.media() + "/gone.jpg") + "}"},
        {"delete_media", "{\"path\":" + json_text(unlisted) + "}"},
        {"delete_media", "{\"path\":" + json_text(listed) + "}"},
        {"list_recent_media", "{}"},
        {"delete_media", R"({"path":""})"},
    });
    EXPECT_EQ(error_message(answers[0]), "The selected media file no longer exists on disk.");
    EXPECT_EQ(error_message(answers[1]), "The requested media path could not be removed from the scaffold index.");
    EXPECT_FALSE(fs::exists(unlisted));
    EXPECT_EQ(answers[2].text, "null");
    EXPECT_FALSE(fs::exists(listed));
    EXPECT_EQ(answers[3].text, "[]");
    EXPECT_EQ(error_message(answers[4]), "The selected media file no longer exists on disk.");
}

// The page may send any path: the media commands act only below the media
// folders (active, default, and those of recent items), links resolved.
TEST(MediaPaths, OutsideTheMediaFoldersNothingIsTouched) {
    IpcHome h;
    gio_stub(h, 0);
    const std::string outside = h.home / "notes.jpg";
    const std::string other_folder = h.home / "Elsewhere/old.jpg";  // a recent item's folder
    const std::string inside = h.media() + "/cam/shot.jpg";
    put_file(outside, "outside");
    put_file(other_folder, "old");
    put_file(inside, "inside");
    put_file(h.state_file(),
             R"({"recentMedia":[{"path":)" + json_text(other_folder) + R"(,"mediaType":"image","createdAt":"1"}]})");
    fs::create_directory_symlink(h.home / ".local/share/Tarnivell", h.media() + "/data");
    fs::create_symlink(outside, h.media() + "/cam/link.jpg");

    const std::string refused[] = {
        h.state_file(),
        h.media() + "/../../.local/share/Tarnivell/storage-state.json",
        h.media() + "/cam/../../notes.jpg",
        outside,
        h.media() + "/data/storage-state.json",  // a folder link pointing out
        h.media(),                               // the folder itself is no media file
        "/etc/hostname",
    };
    const std::pair<std::string, std::string> commands[] = {
        {"delete_media", "Unable to delete the selected media file. Permission denied (os error 13)"},
        {"open_media", "The selected media file could not be opened with the system handler."},
        {"reveal_in_finder", "The file manager could not reveal the selected media file."},
        {"get_media_file_info",
         "Unable to read media file details for the selected item. Permission denied (os error 13)"},
        {"get_media_thumbnail", "The thumbnail generator could not generate a thumbnail for the selected media file."},
    };
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& [command, message] : commands) {
        for (const auto& path : refused) calls.emplace_back(command, "{\"path\":" + json_text(path) + "}");
    }
    // A file link pointing out: what it names is outside, so only its own
    // entry may be acted on (deleting the link).
    const std::string link = "{\"path\":" + json_text(h.media() + "/cam/link.jpg") + "}";
    calls.emplace_back("open_media", link);
    calls.emplace_back("get_media_file_info", link);
    calls.emplace_back("get_media_thumbnail", link);
    const auto answers = h.run(calls);
    std::size_t i = 0;
    for (const auto& [command, message] : commands) {
        for (const auto& path : refused) {
            EXPECT_EQ(error_message(answers[i]), message) << command << " " << path << ": " << answers[i].text;
            ++i;
        }
    }
    EXPECT_EQ(error_message(answers[i++]), "The selected media file could not be opened with the system handler.");
    EXPECT_EQ(error_message(answers[i++]),
              "Unable to read media file details for the selected item. Permission denied (os error 13)");
    EXPECT_EQ(error_message(answers[i++]),
              "The thumbnail generator could not generate a thumbnail for the selected media file.");
    EXPECT_EQ(file_text(outside), "outside");
    EXPECT_TRUE(fs::exists(h.state_file()));
    EXPECT_FALSE(fs::exists(h.home / "gio.calls"));  // nothing was opened or revealed

    // Inside: the recent item's folder, the media folder through a "..", and
    // the link's own entry.
    auto allowed = h.run({
        {"get_media_file_info", "{\"path\":" + json_text(other_folder) + "}"},
        {"get_media_thumbnail", "{\"path\":" + json_text(h.media() + "/cam/../cam/shot.jpg") + "}"},
        {"delete_media", link},
    });
    EXPECT_TRUE(allowed[0].ok) << allowed[0].text;
    EXPECT_TRUE(allowed[1].ok) << allowed[1].text;
    EXPECT_EQ(error_message(allowed[2]), "The requested media path could not be removed from the scaffold index.");
    EXPECT_FALSE(fs::is_symlink(h.media() + "/cam/link.jpg"));
    EXPECT_EQ(file_text(outside), "outside");
}

TEST(MediaDirectoryCommands, ChooseCancelAndReset) {
    IpcHome h;
    const std::string chosen = h.home / "My Media";
    auto first = h.run({{"get_media_directory_label", "{}"}});
    EXPECT_EQ(first[0].text, json_text(h.media()));

    // Cancelled dialog: null, and the state file is not touched.
    h.stub("zenity", "exit 1");
    const auto before = fs::last_write_time(h.state_file());
    EXPECT_EQ(h.call("select_media_directory").text, "null");
    h.stub("zenity", "printf '   \\n'; exit 0");
    EXPECT_EQ(h.call("select_media_directory").text, "null");
    h.stub("zenity", "exit 5");
    EXPECT_EQ(error_message(h.call("select_media_directory")),
              "The media directory chooser did not complete successfully.");

    // zenity gets its arguments as words and its answer is trimmed.
    h.stub(
        "zenity",
        "[ \"$1 $2 $3\" = '--file-selection --directory --title' ] && [ \"$4\" = 'Choose a Tarnivell media folder' ] "
        "|| exit 9; printf '%s\\n' '" +
            chosen + "/'");
    auto answers =
        h.run({{"select_media_directory", "{}"}, {"get_media_directory_label", "{}"}, {"reset_media_directory", "{}"}});
    ASSERT_TRUE(answers[0].ok) << answers[0].text;
    EXPECT_EQ(answers[0].text,
              R"({"mode":"user_selected_dir","activePath":)" + json_text(chosen + "/") + R"(,"defaultPath":)" +
                  json_text(h.media()) + R"(,"selectedPath":)" + json_text(chosen + "/") + "}");
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_EQ(answers[1].text, json_text(chosen + "/"));
    EXPECT_EQ(answers[2].text,
              R"({"mode":"default_media_dir","activePath":)" + json_text(h.media()) + R"(,"defaultPath":)" +
                  json_text(h.media()) + R"(,"selectedPath":)" + json_text(chosen + "/") + "}");
    EXPECT_NE(fs::last_write_time(h.state_file()), before);
}

// The chooser speaks the language chosen in the settings: its title, and zenity's own
// words through its environment (a locale this machine may lack still leaves LANGUAGE
// in force); "system" leaves the desktop's environment as it is while its locale
// exists, and gets the same fallback when it does not (zenity ends at once under
// a missing one).
TEST(MediaDirectoryCommands, TheChooserFollowsTheChosenLanguage) {
    IpcHome h;
    struct Case {
        const char* locale;
        const char* desktop;  // LANG of the runner ("" for the test's own)
        const char* title;
        const char* language;
    };
    const Case cases[] = {
        {"zh-CN", "", "选择 Tarnivell 媒体文件夹", "zh_CN:zh"},
        {"en-US", "", "Choose a Tarnivell media folder", "en_US:en"},
        {"system", "", "Choose a Tarnivell media folder", ""},
        {"system", "C.UTF-8", "Choose a Tarnivell media folder", ""},
        // Names no locale this machine has (zh_CN may be generated on some).
        {"system", "zh_XX.UTF-8", "选择 Tarnivell 媒体文件夹", "zh_XX:zh"},
        {"system", "xx_YY.UTF-8", "Choose a Tarnivell media folder", "xx_YY:xx"},
    };
    for (const Case& c : cases) {
        h.extra_env.clear();
        if (*c.desktop != '\0') h.extra_env = {{"LANG", c.desktop}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}};
        // A chosen language needs its LANGUAGE, and a locale other than the plain C one,
        // under which gettext would not look at LANGUAGE.
        const std::string language_check = *c.language == '\0'
                                               ? std::string()
                                               : fmt::format(
                                                     "[ \"${{LANGUAGE:-}}\" = '{}' ] || exit 8\n"
                                                     "case \"${{LC_ALL:-}}\" in ''|C|POSIX) exit 7;; esac\n",
                                                     c.language);
        h.stub("zenity", fmt::format("[ \"$4\" = '{}' ] || exit 9\n{}exit 1", c.title, language_check));
        auto answers = h.run({{"update_app_settings", fmt::format(R"({{"patch":{{"locale":"{}"}}}})", c.locale)},
                              {"select_media_directory", "{}"}});
        EXPECT_EQ(answers[1].text, "null") << c.locale << ": " << answers[1].text;
    }
}

TEST(MediaDirectoryCommands, AChooserThatCannotStart) {
    IpcHome h;
    h.path_env = h.stubs;  // nothing there
    EXPECT_EQ(error_message(h.call("select_media_directory")),
              "Unable to open the media directory chooser. No such file or directory (os error 2)");
}

}  // namespace
