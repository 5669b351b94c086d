#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "shell/dialog_script.hpp"
#include "util/log.hpp"

namespace tarnivell::shell {
namespace {

struct Asked {
    DialogKind kind;
    bool accepted;
    std::string text;
};

TEST(DialogScript, AnswersEachDialogWithTheNextEntry) {
    test::TempDir folder;
    const std::string path = folder / "dialogs.json";
    test::put_file(path, R"([
        {"kind": "prompt", "answer": "Bench"},
        {"kind": "confirm", "answer": true},
        {"kind": "confirm", "answer": false},
        {"kind": "prompt", "answer": null},
        {"kind": "alert"},
        {"kind": "cancel"},
        {"kind": "prompt", "answer": ""},
        {"kind": "confirm", "answer": true},
        {"kind": "prompt", "answer": 7},
        "not an entry"
    ])");
    DialogScript script(path);
    const std::vector<Asked> cases = {
        {DialogKind::prompt, true, "Bench"},
        {DialogKind::confirm, true, ""},
        {DialogKind::confirm, false, ""},
        {DialogKind::prompt, false, ""},  // null cancels
        {DialogKind::alert, true, ""},
        {DialogKind::confirm, false, ""},  // an explicit cancel of any dialog
        {DialogKind::prompt, true, ""},    // an empty answer is still OK
        {DialogKind::prompt, false, ""},   // the entry is for a confirm
        {DialogKind::prompt, false, ""},   // a number is no text
        {DialogKind::confirm, false, ""},  // an entry that is no object
        {DialogKind::confirm, false, ""},  // the list has run out
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DialogAnswer answer = script.answer(cases[i].kind, "Preset name", "Workspace Preset");
        EXPECT_EQ(answer.accepted, cases[i].accepted) << "dialog " << i;
        EXPECT_EQ(answer.text, cases[i].text) << "dialog " << i;
    }
    EXPECT_EQ(script.answered(), cases.size());
}

TEST(DialogScript, ReadsTheFileAgainAtEveryDialog) {
    test::TempDir folder;
    const std::string path = folder / "dialogs.json";
    DialogScript script(path);
    // No file yet: cancelled, and the position still moves on.
    EXPECT_FALSE(script.answer(DialogKind::confirm, "Delete?", "").accepted);
    test::put_file(path, R"([{"kind": "cancel"}, {"kind": "confirm", "answer": true}])");
    EXPECT_TRUE(script.answer(DialogKind::confirm, "Delete?", "").accepted);
    test::put_file(path, "[{\"kind\": ");
    EXPECT_FALSE(script.answer(DialogKind::confirm, "Delete?", "").accepted);
}

TEST(DialogScript, LogsOneLinePerDialog) {
    test::TempDir folder;
    const std::string path = folder / "dialogs.json";
    test::put_file(path, R"([{"kind": "prompt", "answer": "Bench \"2\""}, {"kind": "alert"}])");
    DialogScript script(path);
    log::Capture capture;
    (void)script.answer(DialogKind::prompt, "Preset name", "Workspace Preset");
    (void)script.answer(DialogKind::confirm, "Delete workspace preset \"Bench\"?", "");
    (void)script.answer(DialogKind::prompt, "Preset name", "");
    EXPECT_EQ(capture.text(),
              "[shell] dialog kind=\"prompt\" message=\"Preset name\" default=\"Workspace Preset\" "
              "result=\"accepted\" answer=\"Bench \"2\"\"\n"
              "[shell] dialog kind=\"confirm\" message=\"Delete workspace preset \"Bench\"?\" "
              "result=\"cancelled\" reason=\"script expected alert\"\n"
              "[shell] dialog kind=\"prompt\" message=\"Preset name\" default=\"\" result=\"cancelled\" "
              "reason=\"script exhausted\"\n");
}

TEST(DialogScript, AnEntryMayHoldItsDialogOpen) {
    test::TempDir folder;
    const std::string path = folder / "dialogs.json";
    test::put_file(path, R"([
        {"kind": "prompt", "answer": null, "holdMs": 75000},
        {"kind": "confirm", "answer": true, "holdMs": 250},
        {"kind": "prompt", "answer": "x"},
        {"kind": "prompt", "answer": "x", "holdMs": -5},
        {"kind": "prompt", "answer": "x", "holdMs": "long"},
        {"kind": "alert", "holdMs": 86400000},
        {"kind": "alert", "holdMs": 40}
    ])");
    DialogScript script(path);
    log::Capture capture;
    const std::vector<std::pair<DialogKind, std::chrono::milliseconds>> cases = {
        {DialogKind::prompt, std::chrono::milliseconds(75000)},
        {DialogKind::confirm, std::chrono::milliseconds(250)},
        {DialogKind::prompt, std::chrono::milliseconds(0)},
        {DialogKind::prompt, std::chrono::milliseconds(0)},    // no length
        {DialogKind::prompt, std::chrono::milliseconds(0)},    // no number
        {DialogKind::alert, kLongestDialogHold},               // bounded
        {DialogKind::confirm, std::chrono::milliseconds(40)},  // held, though the entry is not its kind
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(script.answer(cases[i].first, "Preset name", "").held, cases[i].second) << "dialog " << i;
    }
    EXPECT_TRUE(
        capture.text().starts_with("[shell] dialog kind=\"prompt\" message=\"Preset name\" default=\"\" "
                                   "result=\"cancelled\" held_ms=75000\n"))
        << capture.text();
}

TEST(DialogScript, OnlyASetVariableNamesAScript) {
    EXPECT_FALSE(DialogScript::from_env(nullptr).has_value());
    EXPECT_FALSE(DialogScript::from_env("").has_value());
    EXPECT_FALSE(DialogScript::from_env("  ").has_value());
    EXPECT_TRUE(DialogScript::from_env("/tmp/answers.json").has_value());
}

}  // namespace
}  // namespace tarnivell::shell
