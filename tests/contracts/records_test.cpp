// Every record: its name and field count as errors give them, and a round trip
// of a fully filled value through both forms.
#include <gtest/gtest.h>

#include <string>

#include "contracts/records.hpp"
#include "json/json.hpp"

namespace {

using namespace tarnivell;
using namespace tarnivell::contracts;

// Feeds T an empty JSON array and returns the reader's error text. If the read unexpectedly
// succeeds it returns "read", which can match no expected message because those all begin with
// "invalid", so the calling test fails with a readable value rather than touching error() on a
// success.
template <class T>
std::string short_array_error() {
    auto r = json::from_value<T>(nlohmann::json::array());
    return r ? "read" : r.error();
}

// Same approach as short_array_error, but with JSON null. This draws out the type-mismatch
// message, which carries the record's name without its field count.
template <class T>
std::string null_error() {
    auto r = json::from_value<T>(nullptr);
    return r ? "read" : r.error();
}

// The error strings are computed while the table is being built, one instantiation per record
// type, because a type can't be a run-time table value. The loop afterwards only compares text.
// Adding or removing a field in one of these records means updating the count in its row.
TEST(Records, NamesAndFieldCountsAsErrorsGiveThem) {
    const struct {
        std::string array_error;
        std::string null_error;
        const char* name;
        // Written out in full rather than assembled from a number, since the wording changes with
        // the count: "with 1 element" but "with 3 elements".
        const char* array_text;
    } cases[] = {
        {short_array_error<AppSettings>(),
         null_error<AppSettings>(),
         "AppSettings",
         "struct AppSettings with 8 elements"},
        {short_array_error<ShortcutBindings>(),
         null_error<ShortcutBindings>(),
         "ShortcutBindings",
         "struct ShortcutBindings with 5 elements"},
        {short_array_error<RecordingAutomationSettings>(),
         null_error<RecordingAutomationSettings>(),
         "RecordingAutomationSettings",
         "struct RecordingAutomationSettings with 5 elements"},
        {short_array_error<AppSettingsPatch>(),
         null_error<AppSettingsPatch>(),
         "AppSettingsPatch",
         "struct AppSettingsPatch with 8 elements"},
        {short_array_error<MediaItem>(), null_error<MediaItem>(), "MediaItem", "struct MediaItem with 8 elements"},
        {short_array_error<PreviewOptions>(),
         null_error<PreviewOptions>(),
         "PreviewOptions",
         "struct PreviewOptions with 3 elements"},
        {short_array_error<SnapshotOptions>(),
         null_error<SnapshotOptions>(),
         "SnapshotOptions",
         "struct SnapshotOptions with 1 element"},
        {short_array_error<RecordingOptions>(),
         null_error<RecordingOptions>(),
         "RecordingOptions",
         "struct RecordingOptions with 1 element"},
        {short_array_error<FeedbackSubmission>(),
         null_error<FeedbackSubmission>(),
         "FeedbackSubmission",
         "struct FeedbackSubmission with 6 elements"},
        {short_array_error<RtspHistoryEntry>(),
         null_error<RtspHistoryEntry>(),
         "RtspHistoryEntry",
         "struct RtspHistoryEntry with 5 elements"},
        {short_array_error<AuthCredentials>(),
         null_error<AuthCredentials>(),
         "AuthCredentials",
         "struct AuthCredentials with 2 elements"},
        {short_array_error<WorkspacePreset>(),
         null_error<WorkspacePreset>(),
         "WorkspacePreset",
         "struct WorkspacePreset with 9 elements"},
        {short_array_error<WorkspacePresetSourceProfile>(),
         null_error<WorkspacePresetSourceProfile>(),
         "WorkspacePresetSourceProfile",
         "struct WorkspacePresetSourceProfile with 7 elements"},
        {short_array_error<BrowserSnapshotCapture>(),
         null_error<BrowserSnapshotCapture>(),
         "BrowserSnapshotCapture",
         "struct BrowserSnapshotCapture with 3 elements"},
        {short_array_error<BrowserRecordingCapture>(),
         null_error<BrowserRecordingCapture>(),
         "BrowserRecordingCapture",
         "struct BrowserRecordingCapture with 6 elements"},
    };
    for (const auto& c : cases) {
        // For SnapshotOptions this expects "invalid length 0, expected struct SnapshotOptions with
        // 1 element". EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and
        // the streamed name tells which row failed.
        EXPECT_EQ(c.array_error, fmt::format("invalid length 0, expected {}", c.array_text)) << c.name;
        EXPECT_EQ(c.null_error, fmt::format("invalid type: null, expected struct {}", c.name)) << c.name;
    }
}

// A value with every field set (and no field at its default), so a table entry
// naming the wrong member or key cannot round-trip.
template <class T>
T filled();

// Explicit specializations of filled() differ only in return type, so callers must name the type.
// Each has to appear before the first use that would instantiate it, which is why this one and
// RecordingAutomationSettings precede AppSettings, whose value nests both.
template <>
ShortcutBindings filled() {
    return {"a", "b", "c", "d", "e"};
}
template <>
RecordingAutomationSettings filled() {
    return {true, 5, 60, "{source}", "date"};
}
template <>
AppSettings filled() {
    return {"png",
            "user_selected_dir",
            600,
            false,
            "zh-CN",
            "dark",
            filled<ShortcutBindings>(),
            filled<RecordingAutomationSettings>()};
}
template <>
AppSettingsPatch filled() {
    return {"png", "m", 61, false, "en-US", "light", filled<ShortcutBindings>(), filled<RecordingAutomationSettings>()};
}
template <>
SourceInfo filled() {
    return {"uvc:index:2", SourceType::rtsp, "Scope", false, false, true, false};
}
template <>
SourceSession filled() {
    return {"rtsp-1", "rtsp:door", SourceType::rtsp};
}
template <>
SourceEventPayload filled() {
    return {"uvc:string:x", SourceType::rtsp};
}
template <>
StreamProfile filled() {
    return {"640x480", {15, 30}};
}
// Lists with two entries also check that element order survives, since vector equality is
// positional. The StreamProfile specialization must stay above this one.
template <>
Capabilities filled() {
    return {{"640x480", "1280x720"}, {30, 60}, {filled<StreamProfile>()}, "1920x1080", 25u, true, {"brightness"}};
}
template <>
PreviewOptions filled() {
    return {PreviewMode::fill, "1280x720", 30u};
}
template <>
PreviewHandle filled() {
    return {"rtsp-2", "mjpeg-stream", "data:", "http://127.0.0.1:1/rtsp-preview-rtsp-2.mjpeg"};
}
template <>
OnvifDiscoveryDevice filled() {
    return {"urn:uuid:1", "Cam", "10.0.0.2", "http://10.0.0.2/onvif", {"a", "b"}, "rtsp://10.0.0.2:554/"};
}
// Upper case is kept by the round trip: a reader or writer that normalised the text to "png" would
// fail the equality check.
template <>
SnapshotOptions filled() {
    return {"PNG"};
}
template <>
BrowserSnapshotCapture filled() {
    return {"AAEC", 640u, 480u};
}
template <>
SnapshotResult filled() {
    return {"/m/1.png", "png", "1700000000000", "/m/t.png"};
}
template <>
RecordingOptions filled() {
    return {"hint"};
}
template <>
RecordingHandle filled() {
    return {"recording-1", "uvc-1"};
}
template <>
BrowserRecordingCapture filled() {
    return {"AAAA", "video/webm;codecs=vp8,opus", 7, 1280u, 720u, "AQID"};
}
template <>
RecordingResult filled() {
    return {"/m/1.mp4", 9, false, "/m/1.poster.jpg"};
}
// 2.5 is exactly representable in binary, so comparing it with == after a trip through decimal
// text is reliable. The 5.5 in MediaFileInfo has the same property.
template <>
MediaItem filled() {
    return {"/m/1.mp4", "video", "1700000000000", "Cam", 1u, 2u, 2.5, "/m/1.poster.jpg"};
}
template <>
MediaFileInfo filled() {
    return {"/m/a.mp4",
            "a.mp4",
            "/m",
            "mp4",
            1234,
            "MPEG-4 movie",
            "1",
            "2",
            3u,
            4u,
            5.5,
            std::vector<std::string>{"h264"},
            "bt709"};
}
template <>
MediaThumbnail filled() {
    return {"data:image/png;base64,AA=="};
}
template <>
MediaDirectoryState filled() {
    return {"user_selected_dir", "/a", "/b", "/a"};
}
template <>
AuthCredentials filled() {
    return {"user", "pass"};
}
template <>
RtspHistoryEntry filled() {
    return {"rtsp:1", "Door", "rtsp://h/s", filled<AuthCredentials>(), "2026-01-01T00:00:00.000Z"};
}
template <>
WorkspacePresetSourceProfile filled() {
    return {"rtsp:1", SourceType::rtsp, "Door", "640x480", 0u, "rtsp://h/s", "user"};
}
// The list {"rtsp:1", std::nullopt} has an empty second slot. It must come back as two entries
// with the second still empty; dropping it while writing or reading would shorten the list and
// break equality.
template <>
WorkspacePreset filled() {
    return {
        "preset-1", "Two", 2, 1, {"rtsp:1", std::nullopt}, true, {filled<WorkspacePresetSourceProfile>()}, "c", "u"};
}
// The embedded quotes and the newline have to be escaped in JSON text, so this value exercises
// escaping on write and unescaping on read.
template <>
FeedbackSubmission filled() {
    return {"endoscope", "medical", "business", "Hi \"there\"\n", true, "me@example.org"};
}
template <>
FeedbackSubmitResult filled() {
    return {"local_queue"};
}
template <>
AnalyticsRuntimeState filled() {
    return {true, "matomo"};
}
template <>
AnalyticsLaunchState filled() {
    return {true, false, "direct_download"};
}
template <>
DiagnosticExportResult filled() {
    return {"/m/Diagnostics/x.json", "1", "Probed 0 sources."};
}
// Built through AppError::make instead of a brace list, so this value also depends on what that
// factory sets.
template <>
AppError filled() {
    return AppError::make(codes::RTSP_TIMEOUT, "late", false);
}

// Empty fixture: it holds no state and exists so the typed test can be instantiated once per
// record type.
template <class T>
class RoundTrip : public testing::Test {};

using AllRecords =
    testing::Types<ShortcutBindings, RecordingAutomationSettings, AppSettings, AppSettingsPatch, SourceInfo,
                   SourceSession, SourceEventPayload, StreamProfile, Capabilities, PreviewOptions, PreviewHandle,
                   OnvifDiscoveryDevice, SnapshotOptions, BrowserSnapshotCapture, SnapshotResult, RecordingOptions,
                   RecordingHandle, BrowserRecordingCapture, RecordingResult, MediaItem, MediaFileInfo, MediaThumbnail,
                   MediaDirectoryState, AuthCredentials, RtspHistoryEntry, WorkspacePresetSourceProfile,
                   WorkspacePreset, FeedbackSubmission, FeedbackSubmitResult, AnalyticsRuntimeState,
                   AnalyticsLaunchState, DiagnosticExportResult, AppError>;
// Each type in AllRecords needs its own filled() specialization. The primary template is declared
// without a body, so a type listed without one breaks the build instead of being skipped.
TYPED_TEST_SUITE(RoundTrip, AllRecords);

// Takes two read paths: the compact text is parsed to a JSON value first and read with from_value,
// while the pretty text goes straight to from_text.
TYPED_TEST(RoundTrip, CompactAndPrettyReadBackEqual) {
    const TypeParam original = filled<TypeParam>();
    // Were the filled value equal to a default one, a reader that dropped every field would still
    // pass. This compares whole values, so a single differing field satisfies it; keeping each
    // field away from its default is up to the filled() specialization.
    EXPECT_NE(original, TypeParam{});

    const std::string compact = json::to_compact(original);
    auto from_value = json::from_value<TypeParam>(nlohmann::json::parse(compact));
    // ASSERT stops here on failure, because the next line dereferences the result. The streamed
    // error() is evaluated only when the assertion fails, so it isn't called on a successful read.
    ASSERT_TRUE(from_value) << from_value.error() << "\n" << compact;
    EXPECT_EQ(*from_value, original) << compact;

    const std::string pretty = json::to_pretty(original);
    auto from_text = json::from_text<TypeParam>(pretty);
    ASSERT_TRUE(from_text) << from_text.error() << "\n" << pretty;
    EXPECT_EQ(*from_text, original) << pretty;

    // Both forms carry the same value; only the layout differs.
    EXPECT_EQ(nlohmann::json::parse(pretty), nlohmann::json::parse(compact));
}

TEST(Records, DefaultsAreTheDocumentedOnes) {
    const RecordingAutomationSettings automation = RecordingAutomationSettings::make_default();
    // The extra parentheses around the braced value are required: the preprocessor would otherwise
    // split the macro arguments at its commas.
    EXPECT_EQ(automation, (RecordingAutomationSettings{false, 0, 300, "{date}-{time}-{source}", "source"}));
    const AppSettings settings = AppSettings::make_default();
    EXPECT_EQ(settings.default_snapshot_format, "jpg");
    EXPECT_EQ(settings.media_directory_mode, "default_media_dir");
    EXPECT_EQ(settings.max_recording_duration_sec, 1800u);
    EXPECT_TRUE(settings.telemetry_enabled);
    EXPECT_EQ(settings.locale, "system");
    EXPECT_EQ(settings.appearance, "system");
    EXPECT_EQ(settings.shortcut_bindings, (ShortcutBindings{"Space", "Enter", "M", "G", "C"}));
    // Ties the nested defaults to the standalone factory, so changing one without the other fails
    // here.
    EXPECT_EQ(settings.recording_automation, automation);
    // A copy is deep: changing it leaves the original alone.
    AppSettings copy = settings;
    // Only the copy's nested binding becomes "K"; the original must still read "Space".
    copy.shortcut_bindings.capture = "K";
    EXPECT_EQ(settings.shortcut_bindings.capture, "Space");
}

}  // namespace
