// The two written forms: escaping, numbers, layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contracts/records.hpp"
#include "json/json.hpp"

namespace {

using namespace tarnivell;
using namespace tarnivell::contracts;

// Raw text is compared instead of parsed values, so key order, missing spaces and number form all
// count: 1800 must come out without a decimal point.
TEST(Writing, DefaultSettingsReplyIsExact) {
    EXPECT_EQ(
        json::to_compact(AppSettings::make_default()),
        R"({"defaultSnapshotFormat":"jpg","mediaDirectoryMode":"default_media_dir","maxRecordingDurationSec":1800,"telemetryEnabled":true,"locale":"system","appearance":"system","shortcutBindings":{"capture":"Space","toggleFullscreen":"Enter","toggleMirror":"M","toggleGuideGrid":"G","toggleCrosshair":"C"},"recordingAutomation":{"enabled":false,"startDelaySec":0,"plannedDurationSec":300,"namingTemplate":"{date}-{time}-{source}","archiveRule":"source"}})");
}

TEST(Writing, StringsEscapeOnlyWhatJsonNeeds) {
    // The first literal is split because a hex escape takes every hex digit after it: \x01d would
    // be read as one escape. The case with a zero byte passes its length of 2, since a plain
    // literal would end at that byte.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\"b\tc\x01"
         "d\xC3\xA9",
         R"("a\"b\tc\u0001dé")"},
        {"\\ / \x7F \b\f\n\r", "\"\\\\ / \x7F \\b\\f\\n\\r\""},
        {std::string("\0\x1F", 2), R"("\u0000\u001f")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.in), c.out);
}

// Bytes that don't form UTF-8 are replaced by U+FFFD, written EF BF BD. How many marks appear
// depends on where decoding breaks: E6 B5 is a valid start that was cut off and gives one, while
// in ED A0 80 the A0 may not follow ED, so the three bytes give one each. The last case is valid
// and must stay untouched.
TEST(Writing, TextsThatAreNotUtf8AreRepairedSoTheyReadBack) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xE6\xB5", "\"\xEF\xBF\xBD\""},                              // a cut-off sequence is one mark
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate is not UTF-8
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.in), c.out);
    // A chosen folder whose name is not UTF-8 must not make the state text unreadable.
    const MediaDirectoryState state{"user_selected_dir", "/media/caf\xE9", "/d", "/media/caf\xE9"};
    // The repair loses data: E9 opens a three-byte sequence that the end of the text cuts off, so
    // it becomes one mark. The path that is read back is therefore no longer byte for byte the one
    // that was stored.
    auto back = json::from_text<MediaDirectoryState>(json::to_pretty(state));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->active_path, "/media/caf\xEF\xBF\xBD");
}

// A whole floating value keeps ".0", so it stays distinct from an integer, and negative zero keeps
// its sign. The exponent form has neither ".0" nor a plus sign. NaN and both infinities become
// null, because JSON has no literal for them.
TEST(Writing, NumbersTakeTheirFixedForms) {
    const struct {
        double in;
        const char* out;
    } floats[] = {
        {12.0, "12.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
        {-3.0, "-3.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e21, "1e21"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& f : floats) {
        EXPECT_EQ(json::to_compact(f.in), f.out) << f.in;
        // Only finite values make the round trip, as the others were written as null. Negative
        // zero equals zero in this comparison, so its sign is checked by the text comparison above
        // alone. For one third, the 16 digits must read back as exactly the same double.
        if (std::isfinite(f.in)) {
            EXPECT_EQ(*json::from_text<double>(f.out), f.in) << f.out;
        }
    }
    // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly, so it
    // must be written as unsigned all the way.
    EXPECT_EQ(json::to_compact(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // std::uint8_t is usually a character type; the result must be the digit 7, not the character
    // with code 7.
    EXPECT_EQ(json::to_compact(std::uint8_t{7}), "7");
}

// An empty optional keeps its key and is written as null, and an empty list as [], so a reader
// finds the same keys whatever the values are. The keys are camelCase and stand in a fixed order.
TEST(Writing, EveryFieldIsWrittenAndNoneIsNull) {
    EXPECT_EQ(
        json::to_compact(PreviewHandle{"uvc-1", "first-frame", "data:image/jpeg;base64,AA==", std::nullopt}),
        R"({"sessionId":"uvc-1","transport":"first-frame","firstFrameDataUrl":"data:image/jpeg;base64,AA==","streamUrl":null})");
    EXPECT_EQ(json::to_compact(SnapshotResult{"/m/a.jpg", "jpg", "1", std::nullopt}),
              R"({"path":"/m/a.jpg","format":"jpg","savedAt":"1","thumbnailPath":null})");
    EXPECT_EQ(
        json::to_compact(SourceInfo{"uvc:index:0", SourceType::uvc, "Cam", true, true, true, true}),
        R"({"id":"uvc:index:0","type":"uvc","name":"Cam","connected":true,"supportsPreview":true,"supportsSnapshot":true,"supportsRecording":true})");
    EXPECT_EQ(json::to_compact(SourceEventPayload{"uvc:index:1", SourceType::uvc}),
              R"({"sourceId":"uvc:index:1","sourceType":"uvc"})");
    // Width and height are integers and the duration is floating, hence 640 beside 12.0.
    EXPECT_EQ(
        json::to_compact(MediaItem{"p", "video", "1", "bucket", 640, 480, 12.0, std::nullopt}),
        R"({"path":"p","mediaType":"video","createdAt":"1","sourceBucket":"bucket","width":640,"height":480,"durationSec":12.0,"thumbnailPath":null})");
    EXPECT_EQ(
        json::to_compact(Capabilities{}),
        R"({"resolutions":[],"fpsOptions":[],"streamProfiles":[],"originalPreviewResolution":null,"originalPreviewFps":null,"canMirror":false,"adjustableParams":[]})");
}

// An enum value is written as a quoted string with no object around it, and an error puts its code
// first, then message, then retryable. An empty optional, std::monostate and std::nullopt share
// one form, null.
TEST(Writing, StatusIsABareStringAndErrorsKeepTheirOrder) {
    EXPECT_EQ(json::to_compact(RecordingStatus::recording), R"("recording")");
    EXPECT_EQ(json::to_compact(RecordingStatus::idle), R"("idle")");
    EXPECT_EQ(json::to_compact(AppError::make(codes::CAMERA_OPEN_FAILED, "Unable to \"open\".", false)),
              R"({"code":"CAMERA_OPEN_FAILED","message":"Unable to \"open\".","retryable":false})");
    EXPECT_EQ(json::to_compact(std::optional<MediaDirectoryState>{}), "null");
    EXPECT_EQ(json::to_compact(std::monostate{}), "null");
    EXPECT_EQ(json::to_compact(std::nullopt), "null");
}

TEST(Writing, PrettyFormIsTheStateFileLayout) {
    // The values are given by position, so a new or moved field shifts their meaning. The empty
    // braces after true are the source profiles, filled on the next line.
    WorkspacePreset preset{"p1", "One", 1, 0, {std::nullopt, "cam"}, true, {}, "c", "u"};
    preset.source_profiles.push_back({"cam", SourceType::rtsp, "Door", "1280x720", 25, "rtsp://h/s", std::nullopt});
    // Each level is indented by two spaces, and the text ends at the closing bracket without a
    // newline. The empty first slot stays in the list as null, which keeps "cam" at index 1.
    EXPECT_EQ(json::to_pretty(std::vector<WorkspacePreset>{preset}),
              "[\n"
              "  {\n"
              "    \"id\": \"p1\",\n"
              "    \"name\": \"One\",\n"
              "    \"layoutMode\": 1,\n"
              "    \"activeSlotIndex\": 0,\n"
              "    \"slotSourceIds\": [\n"
              "      null,\n"
              "      \"cam\"\n"
              "    ],\n"
              "    \"mirrorEnabled\": true,\n"
              "    \"sourceProfiles\": [\n"
              "      {\n"
              "        \"sourceId\": \"cam\",\n"
              "        \"sourceType\": \"rtsp\",\n"
              "        \"displayName\": \"Door\",\n"
              "        \"resolution\": \"1280x720\",\n"
              "        \"fps\": 25,\n"
              "        \"rtspUrl\": \"rtsp://h/s\",\n"
              "        \"rtspAuthUsername\": null\n"
              "      }\n"
              "    ],\n"
              "    \"createdAt\": \"c\",\n"
              "    \"updatedAt\": \"u\"\n"
              "  }\n"
              "]");
    // Empty lists and objects stay on one line, with no break between their brackets.
    EXPECT_EQ(json::to_pretty(Capabilities{}.resolutions), "[]");
    EXPECT_EQ(json::to_pretty(nlohmann::json::object()), "{}");
    // A plain nlohmann::json object sorts its keys, so "a" comes out before "b" although it was
    // given second. Records keep their own order instead.
    EXPECT_EQ(json::to_pretty(nlohmann::json{{"b", {1, 2.0}}, {"a", nlohmann::json::object()}}),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.0\n  ]\n}");
}

}  // namespace
