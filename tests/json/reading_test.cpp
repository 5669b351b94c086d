// The reading rules, driven by a table of (type, mode, input, outcome).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "contracts/records.hpp"
#include "json/json.hpp"

namespace {

using namespace tarnivell;
using namespace tarnivell::contracts;

enum class Mode { text, value };

// "ok <compact form of what was read>" or "err <error text>".
template <class T>
std::string outcome(Mode mode, std::string_view input) {
    const auto read =
        mode == Mode::text ? json::from_text<T>(input) : json::from_value<T>(nlohmann::json::parse(input));
    return read ? "ok " + json::to_compact(*read) : "err " + read.error();
}

using Reader = std::string (*)(Mode, std::string_view);

struct Case {
    const char* what;
    Reader read;
    Mode mode;
    std::string input;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

constexpr std::string_view kBindings =
    R"({"capture":"Space","toggleFullscreen":"Enter","toggleMirror":"M","toggleGuideGrid":"G","toggleCrosshair":"C"})";
constexpr std::string_view kAutomation =
    R"({"enabled":false,"startDelaySec":0,"plannedDurationSec":300,"namingTemplate":"{date}-{time}-{source}","archiveRule":"source"})";
const std::string kDefaultSettings =
    R"(ok {"defaultSnapshotFormat":"jpg","mediaDirectoryMode":"default_media_dir","maxRecordingDurationSec":1800,"telemetryEnabled":true,"locale":"system","appearance":"system","shortcutBindings":)" +
    std::string(kBindings) + R"(,"recordingAutomation":)" + std::string(kAutomation) + "}";

// Settings without maxRecordingDurationSec and recordingAutomation.
std::string settings_with(std::string_view extra) {
    return R"({"defaultSnapshotFormat":"jpg","mediaDirectoryMode":"default_media_dir","telemetryEnabled":true,"locale":"system","appearance":"system","shortcutBindings":)" +
           std::string(kBindings) + std::string(extra) + "}";
}

std::string automation_with(std::string_view start_delay) {
    return R"({"enabled":false,"startDelaySec":)" + std::string(start_delay) +
           R"(,"plannedDurationSec":300,"namingTemplate":"x","archiveRule":"source"})";
}

const Case kSettingsCases[] = {
    {"absent keys with defaults take them", &outcome<AppSettings>, Mode::text, settings_with(""), kDefaultSettings},
    {"absent keys with defaults, value", &outcome<AppSettings>, Mode::value, settings_with(""), kDefaultSettings},
    {"missing telemetryEnabled",
     &outcome<AppSettings>,
     Mode::text,
     R"({"defaultSnapshotFormat":"jpg","mediaDirectoryMode":"m","locale":"l","appearance":"a","shortcutBindings":)" +
         std::string(kBindings) + "}",
     "err missing field `telemetryEnabled` at line 1 column 215"},
    {"first missing key in declared order",
     &outcome<AppSettings>,
     Mode::value,
     R"({"mediaDirectoryMode":"m","telemetryEnabled":true,"appearance":"a","shortcutBindings":)" +
         std::string(kBindings) + "}",
     "err missing field `defaultSnapshotFormat`"},
    {"null is no default",
     &outcome<AppSettings>,
     Mode::text,
     settings_with(R"(,"maxRecordingDurationSec":null)"),
     "err invalid type: null, expected u64 at line 1 column 295"},
    {"null is no default, value",
     &outcome<AppSettings>,
     Mode::value,
     settings_with(R"(,"maxRecordingDurationSec":null)"),
     "err invalid type: null, expected u64"},
    {"duplicate declared key, equal values",
     &outcome<AppSettings>,
     Mode::text,
     settings_with(R"(,"locale":"system")"),
     "err duplicate field `locale` at line 1 column 273"},
    {"undeclared keys are skipped whatever they hold",
     &outcome<AppSettings>,
     Mode::text,
     settings_with(R"(,"x":{"a":[1,{"b":null}]},"y":[],"z":null,"Locale":5,"x":1)"),
     kDefaultSettings},
    {"undeclared value must still be well-formed",
     &outcome<AppSettings>,
     Mode::text,
     settings_with(R"(,"x":[1,})"),
     "err expected value at line 1 column 273"},
    {"array of seven takes the default automation",
     &outcome<AppSettings>,
     Mode::value,
     R"(["jpg","default_media_dir",1800,true,"system","system",)" + std::string(kBindings) + "]",
     kDefaultSettings},
    {"array of two",
     &outcome<AppSettings>,
     Mode::text,
     R"(["jpg","x"])",
     "err invalid length 3, expected struct AppSettings with 8 elements at line 1 column 11"},
    {"array of two, value",
     &outcome<AppSettings>,
     Mode::value,
     R"(["jpg","x"])",
     "err invalid length 3, expected struct AppSettings with 8 elements"},
    {"not an object",
     &outcome<AppSettings>,
     Mode::value,
     "null",
     "err invalid type: null, expected struct AppSettings"},
    {"not an object, text",
     &outcome<AppSettings>,
     Mode::text,
     R"("jpg")",
     "err invalid type: string \"jpg\", expected struct AppSettings at line 1 column 5"},

    {"keys match after their escapes are decoded",
     &outcome<ShortcutBindings>,
     Mode::text,
     R"({"\u0063apture":"a","toggleFullscreen":"b","toggleMirror":"c","toggleGuideGrid":"d","toggleCrosshair":"e","capture":"f"})",
     "err duplicate field `capture` at line 1 column 115"},
    {"bindings lacking toggleCrosshair",
     &outcome<ShortcutBindings>,
     Mode::value,
     R"({"capture":"a","toggleFullscreen":"b","toggleMirror":"c","toggleGuideGrid":"d"})",
     "err missing field `toggleCrosshair`"},
    {"keys are case-sensitive",
     &outcome<ShortcutBindings>,
     Mode::text,
     R"({"Capture":"Space"})",
     "err missing field `capture` at line 1 column 19"},
    {"empty text reads",
     &outcome<ShortcutBindings>,
     Mode::value,
     R"({"capture":"","toggleFullscreen":"b","toggleMirror":"c","toggleGuideGrid":"d","toggleCrosshair":"e"})",
     R"(ok {"capture":"","toggleFullscreen":"b","toggleMirror":"c","toggleGuideGrid":"d","toggleCrosshair":"e"})"},
    {"bindings array of four",
     &outcome<ShortcutBindings>,
     Mode::value,
     R"(["a","b","c","d"])",
     "err invalid length 4, expected struct ShortcutBindings with 5 elements"},
    {"bindings array of six, value",
     &outcome<ShortcutBindings>,
     Mode::value,
     R"(["a","b","c","d","e","f"])",
     "err invalid length 6, expected fewer elements in array"},
    {"bindings array of six, text",
     &outcome<ShortcutBindings>,
     Mode::text,
     R"(["a","b","c","d","e","f"])",
     "err trailing characters at line 1 column 22"},
    {"bindings array with a trailing comma",
     &outcome<ShortcutBindings>,
     Mode::text,
     R"(["a","b","c","d","e",])",
     "err trailing comma at line 1 column 22"},
    {"a string field given a number",
     &outcome<ShortcutBindings>,
     Mode::value,
     R"({"capture":5})",
     "err invalid type: integer `5`, expected a string"},

    {"negative integer",
     &outcome<RecordingAutomationSettings>,
     Mode::text,
     automation_with("-1"),
     "err invalid value: integer `-1`, expected u64 at line 1 column 35"},
    {"negative integer, value",
     &outcome<RecordingAutomationSettings>,
     Mode::value,
     automation_with("-1"),
     "err invalid value: integer `-1`, expected u64"},
    {"integral float",
     &outcome<RecordingAutomationSettings>,
     Mode::text,
     automation_with("2.0"),
     "err invalid type: floating point `2.0`, expected u64 at line 1 column 36"},
    {"fraction, value",
     &outcome<RecordingAutomationSettings>,
     Mode::value,
     automation_with("2.5"),
     "err invalid type: floating point `2.5`, expected u64"},
    {"exponent",
     &outcome<RecordingAutomationSettings>,
     Mode::text,
     automation_with("1e3"),
     "err invalid type: floating point `1000.0`, expected u64 at line 1 column 36"},
    {"u64 maximum",
     &outcome<RecordingAutomationSettings>,
     Mode::text,
     automation_with("18446744073709551615"),
     R"(ok {"enabled":false,"startDelaySec":18446744073709551615,"plannedDurationSec":300,"namingTemplate":"x","archiveRule":"source"})"},
    {"u64 maximum, value",
     &outcome<RecordingAutomationSettings>,
     Mode::value,
     automation_with("18446744073709551615"),
     R"(ok {"enabled":false,"startDelaySec":18446744073709551615,"plannedDurationSec":300,"namingTemplate":"x","archiveRule":"source"})"},
    {"beyond u64",
     &outcome<RecordingAutomationSettings>,
     Mode::value,
     automation_with("18446744073709551616"),
     "err invalid type: floating point `18446744073709551616.0`, expected u64"},
    {"a flag given a string",
     &outcome<RecordingAutomationSettings>,
     Mode::value,
     R"({"enabled":"true"})",
     "err invalid type: string \"true\", expected a boolean"},
};

const Case kEnumCases[] = {
    {"variant", &outcome<SourceType>, Mode::text, R"("rtsp")", R"(ok "rtsp")"},
    {"upper case",
     &outcome<SourceType>,
     Mode::text,
     R"("UVC")",
     "err unknown variant `UVC`, expected `uvc` or `rtsp` at line 1 column 5"},
    {"leading space",
     &outcome<SourceType>,
     Mode::value,
     R"(" uvc")",
     "err unknown variant ` uvc`, expected `uvc` or `rtsp`"},
    {"object form", &outcome<SourceType>, Mode::value, R"({"rtsp":null})", R"(ok "rtsp")"},
    {"object form, text", &outcome<SourceType>, Mode::text, R"({ "rtsp" : null })", R"(ok "rtsp")"},
    {"object form, unknown key",
     &outcome<SourceType>,
     Mode::text,
     R"({"Rtsp":null})",
     "err unknown variant `Rtsp`, expected `uvc` or `rtsp` at line 1 column 7"},
    {"object form, value not null",
     &outcome<SourceType>,
     Mode::value,
     R"({"uvc":1})",
     "err invalid type: integer `1`, expected unit"},
    {"number, value", &outcome<PreviewMode>, Mode::value, "1", "err invalid type: integer `1`, expected string or map"},
    {"number, text", &outcome<PreviewMode>, Mode::text, "1", "err expected value at line 1 column 1"},
    {"two keys, value",
     &outcome<PreviewMode>,
     Mode::value,
     R"({"fit":null,"fill":null})",
     "err invalid value: map, expected map with a single key"},
    {"no key, value",
     &outcome<PreviewMode>,
     Mode::value,
     "{}",
     "err invalid value: map, expected map with a single key"},
    {"two keys, text",
     &outcome<PreviewMode>,
     Mode::text,
     R"({"fit":null,"fill":null})",
     "err expected value at line 1 column 12"},
    {"preview mode names",
     &outcome<PreviewMode>,
     Mode::value,
     R"("Fit")",
     "err unknown variant `Fit`, expected `fit` or `fill`"},
};

const Case kMediaAndCaptureCases[] = {
    {"media item with its required keys only",
     &outcome<MediaItem>,
     Mode::text,
     R"({"path":"/m/a.jpg","mediaType":"image","createdAt":"1700000000000"})",
     R"(ok {"path":"/m/a.jpg","mediaType":"image","createdAt":"1700000000000","sourceBucket":null,"width":null,"height":null,"durationSec":null,"thumbnailPath":null})"},
    {"media item lacking path and createdAt",
     &outcome<MediaItem>,
     Mode::text,
     R"({"mediaType":"video"})",
     "err missing field `path` at line 1 column 21"},
    {"media item lacking createdAt",
     &outcome<MediaItem>,
     Mode::value,
     R"({"path":"p","mediaType":"video"})",
     "err missing field `createdAt`"},
    {"integer duration reads as a float",
     &outcome<MediaItem>,
     Mode::text,
     R"({"path":"p","mediaType":"video","createdAt":"1","durationSec":12})",
     R"(ok {"path":"p","mediaType":"video","createdAt":"1","sourceBucket":null,"width":null,"height":null,"durationSec":12.0,"thumbnailPath":null})"},
    {"width beyond u32",
     &outcome<MediaItem>,
     Mode::text,
     R"({"path":"p","mediaType":"image","createdAt":"1","width":4294967296})",
     "err invalid value: integer `4294967296`, expected u32 at line 1 column 66"},
    {"one bad item fails the list",
     &outcome<std::vector<MediaItem>>,
     Mode::text,
     R"([{"path":"a","mediaType":"image","createdAt":"1"},{"path":"b","mediaType":null,"createdAt":"2"},{"path":"c","mediaType":"image","createdAt":"3"}])",
     "err invalid type: null, expected a string at line 1 column 78"},
    {"media item array form needs all eight",
     &outcome<MediaItem>,
     Mode::value,
     R"(["p","image","1"])",
     "err invalid length 3, expected struct MediaItem with 8 elements"},

    {"snapshot options, empty object", &outcome<SnapshotOptions>, Mode::value, "{}", R"(ok {"format":null})"},
    {"snapshot options, one null", &outcome<SnapshotOptions>, Mode::value, "[null]", R"(ok {"format":null})"},
    {"snapshot options, empty array",
     &outcome<SnapshotOptions>,
     Mode::value,
     "[]",
     "err invalid length 0, expected struct SnapshotOptions with 1 element"},
    {"snapshot options, null",
     &outcome<SnapshotOptions>,
     Mode::value,
     "null",
     "err invalid type: null, expected struct SnapshotOptions"},
    {"recording hint of the wrong type",
     &outcome<RecordingOptions>,
     Mode::value,
     R"({"fileNameHint":5})",
     "err invalid type: integer `5`, expected a string"},
    {"preview options without mode",
     &outcome<PreviewOptions>,
     Mode::value,
     R"({"fps":30})",
     "err missing field `mode`"},
    {"preview options, mode checked before fps (key order)",
     &outcome<PreviewOptions>,
     Mode::value,
     R"({"mode":"Fit","fps":-1})",
     "err invalid value: integer `-1`, expected u32"},
    {"preview fps as a float",
     &outcome<PreviewOptions>,
     Mode::value,
     R"({"mode":"fit","fps":30.0})",
     "err invalid type: floating point `30.0`, expected u32"},
    {"preview fps 0 and null resolution",
     &outcome<PreviewOptions>,
     Mode::value,
     R"({"mode":"fill","resolution":null,"fps":0})",
     R"(ok {"mode":"fill","resolution":null,"fps":0})"},
    {"feedback without contactValue",
     &outcome<FeedbackSubmission>,
     Mode::value,
     R"({"domain":"a","industry":"b","feedbackType":"c","message":"","contactOptIn":false})",
     R"(ok {"domain":"a","industry":"b","feedbackType":"c","message":"","contactOptIn":false,"contactValue":null})"},
    {"feedback contactOptIn null",
     &outcome<FeedbackSubmission>,
     Mode::value,
     R"({"domain":"a","industry":"b","feedbackType":"c","message":"m","contactOptIn":null})",
     "err invalid type: null, expected a boolean"},
    {"feedback without message",
     &outcome<FeedbackSubmission>,
     Mode::value,
     R"({"domain":"a","industry":"b","feedbackType":"c","contactOptIn":true})",
     "err missing field `message`"},
    {"snapshot capture, absent sizes",
     &outcome<BrowserSnapshotCapture>,
     Mode::value,
     R"({"dataBase64":""})",
     R"(ok {"dataBase64":"","width":null,"height":null})"},
    {"snapshot capture, short array",
     &outcome<BrowserSnapshotCapture>,
     Mode::value,
     R"(["", 1])",
     "err invalid length 2, expected struct BrowserSnapshotCapture with 3 elements"},
    {"recording capture, fractional duration",
     &outcome<BrowserRecordingCapture>,
     Mode::value,
     R"({"dataBase64":"","mimeType":"video/webm","durationSec":1.5})",
     "err invalid type: floating point `1.5`, expected u64"},
    {"recording capture, long array",
     &outcome<BrowserRecordingCapture>,
     Mode::value,
     R"(["","video/webm",3,null,null,null,1])",
     "err invalid length 7, expected fewer elements in array"},
    {"recording capture",
     &outcome<BrowserRecordingCapture>,
     Mode::value,
     R"({"dataBase64":"AA==","mimeType":"video/webm","durationSec":3,"posterBase64":null,"width":640})",
     R"(ok {"dataBase64":"AA==","mimeType":"video/webm","durationSec":3,"width":640,"height":null,"posterBase64":null})"},
    {"settings patch, absent and null alike",
     &outcome<AppSettingsPatch>,
     Mode::value,
     R"({"locale":null,"appearance":"dark"})",
     R"(ok {"defaultSnapshotFormat":null,"mediaDirectoryMode":null,"maxRecordingDurationSec":null,"telemetryEnabled":null,"locale":null,"appearance":"dark","shortcutBindings":null,"recordingAutomation":null})"},
    {"settings patch, incomplete nested record",
     &outcome<AppSettingsPatch>,
     Mode::value,
     R"({"shortcutBindings":{"capture":"a","toggleFullscreen":"b","toggleMirror":"c","toggleGuideGrid":"d"}})",
     "err missing field `toggleCrosshair`"},
    {"settings patch, short array",
     &outcome<AppSettingsPatch>,
     Mode::value,
     "[null,null]",
     "err invalid length 2, expected struct AppSettingsPatch with 8 elements"},
    {"event properties",
     &outcome<std::map<std::string, std::string>>,
     Mode::value,
     R"({"b":"2","a":"1"})",
     R"(ok {"a":"1","b":"2"})"},
    {"event properties must be strings",
     &outcome<std::map<std::string, std::string>>,
     Mode::value,
     R"({"a":1})",
     "err invalid type: integer `1`, expected a string"},
};

const std::string kEntry =
    R"("sourceId":"rtsp-1","displayName":"Door","url":"rtsp://h/s","lastConnectedAt":"not a date")";
const std::string kPreset =
    R"("id":"preset-1","name":"Two","layoutMode":2,"activeSlotIndex":7,"createdAt":"c","updatedAt":"u")";
const std::string kProfile = R"("sourceId":"s","sourceType":"uvc","displayName":"Cam")";

const Case kHistoryAndPresetCases[] = {
    {"entry without auth",
     &outcome<RtspHistoryEntry>,
     Mode::text,
     "{" + kEntry + "}",
     R"(ok {"sourceId":"rtsp-1","displayName":"Door","url":"rtsp://h/s","auth":null,"lastConnectedAt":"not a date"})"},
    {"entry with auth null",
     &outcome<RtspHistoryEntry>,
     Mode::value,
     "{" + kEntry + R"(,"auth":null})",
     R"(ok {"sourceId":"rtsp-1","displayName":"Door","url":"rtsp://h/s","auth":null,"lastConnectedAt":"not a date"})"},
    {"entry with empty auth stays credentials",
     &outcome<RtspHistoryEntry>,
     Mode::text,
     "{" + kEntry + R"(,"auth":{}})",
     R"(ok {"sourceId":"rtsp-1","displayName":"Door","url":"rtsp://h/s","auth":{"username":null,"password":null},"lastConnectedAt":"not a date"})"},
    {"entry with a user name only",
     &outcome<RtspHistoryEntry>,
     Mode::value,
     "{" + kEntry + R"(,"auth":{"username":"admin"}})",
     R"(ok {"sourceId":"rtsp-1","displayName":"Door","url":"rtsp://h/s","auth":{"username":"admin","password":null},"lastConnectedAt":"not a date"})"},
    {"entry lacking sourceId and url",
     &outcome<RtspHistoryEntry>,
     Mode::value,
     R"({"displayName":"d","lastConnectedAt":"t"})",
     "err missing field `sourceId`"},
    {"entry lacking lastConnectedAt",
     &outcome<RtspHistoryEntry>,
     Mode::value,
     R"({"sourceId":"s","displayName":"d","url":"u"})",
     "err missing field `lastConnectedAt`"},
    {"entry spelling SourceId",
     &outcome<RtspHistoryEntry>,
     Mode::value,
     R"({"SourceId":"s","displayName":"d","url":"u","lastConnectedAt":"t"})",
     "err missing field `sourceId`"},
    {"entry with displayName twice",
     &outcome<RtspHistoryEntry>,
     Mode::text,
     "{" + kEntry + R"(,"displayName":"Door"})",
     "err duplicate field `displayName` at line 1 column 105"},
    {"entry array needs all five",
     &outcome<RtspHistoryEntry>,
     Mode::value,
     R"(["s","d","u",null])",
     "err invalid length 4, expected struct RtspHistoryEntry with 5 elements"},

    {"preset with required keys only",
     &outcome<WorkspacePreset>,
     Mode::text,
     "{" + kPreset + "}",
     R"(ok {"id":"preset-1","name":"Two","layoutMode":2,"activeSlotIndex":7,"slotSourceIds":[],"mirrorEnabled":false,"sourceProfiles":[],"createdAt":"c","updatedAt":"u"})"},
    {"preset mirrorEnabled null",
     &outcome<WorkspacePreset>,
     Mode::value,
     "{" + kPreset + R"(,"mirrorEnabled":null})",
     "err invalid type: null, expected a boolean"},
    {"preset slotSourceIds null",
     &outcome<WorkspacePreset>,
     Mode::value,
     "{" + kPreset + R"(,"slotSourceIds":null})",
     "err invalid type: null, expected a sequence"},
    {"preset sourceProfiles null",
     &outcome<WorkspacePreset>,
     Mode::text,
     "{" + kPreset + R"(,"sourceProfiles":null})",
     "err invalid type: null, expected a sequence at line 1 column 118"},
    {"preset slots with empties",
     &outcome<WorkspacePreset>,
     Mode::value,
     "{" + kPreset + R"(,"slotSourceIds":[null,"cam",null,null]})",
     R"(ok {"id":"preset-1","name":"Two","layoutMode":2,"activeSlotIndex":7,"slotSourceIds":[null,"cam",null,null],"mirrorEnabled":false,"sourceProfiles":[],"createdAt":"c","updatedAt":"u"})"},
    {"layoutMode 0",
     &outcome<WorkspacePreset>,
     Mode::value,
     R"({"id":"i","name":"n","layoutMode":0,"activeSlotIndex":0,"createdAt":"c","updatedAt":"u"})",
     R"(ok {"id":"i","name":"n","layoutMode":0,"activeSlotIndex":0,"slotSourceIds":[],"mirrorEnabled":false,"sourceProfiles":[],"createdAt":"c","updatedAt":"u"})"},
    {"layoutMode 256",
     &outcome<WorkspacePreset>,
     Mode::value,
     R"({"layoutMode":256})",
     "err invalid value: integer `256`, expected u8"},
    {"layoutMode -1",
     &outcome<WorkspacePreset>,
     Mode::text,
     R"({"layoutMode":-1})",
     "err invalid value: integer `-1`, expected u8 at line 1 column 16"},
    {"layoutMode 2.0",
     &outcome<WorkspacePreset>,
     Mode::value,
     R"({"layoutMode":2.0})",
     "err invalid type: floating point `2.0`, expected u8"},
    {"activeSlotIndex -1",
     &outcome<WorkspacePreset>,
     Mode::value,
     R"({"activeSlotIndex":-1})",
     "err invalid value: integer `-1`, expected u64"},
    {"preset array of eight",
     &outcome<WorkspacePreset>,
     Mode::value,
     R"(["i","n",1,0,[],false,[],"c"])",
     "err invalid length 8, expected struct WorkspacePreset with 9 elements"},
    {"preset array of four never reaches createdAt",
     &outcome<WorkspacePreset>,
     Mode::text,
     R"(["i","n",1,0])",
     "err invalid length 7, expected struct WorkspacePreset with 9 elements at line 1 column 13"},
    {"third preset lacking updatedAt fails the list",
     &outcome<std::vector<WorkspacePreset>>,
     Mode::value,
     "[{" + kPreset + "},{" + kPreset +
         R"(},{"id":"3","name":"n","layoutMode":1,"activeSlotIndex":0,"createdAt":"c"}])",
     "err missing field `updatedAt`"},

    {"profile password is dropped",
     &outcome<WorkspacePresetSourceProfile>,
     Mode::value,
     "{" + kProfile + R"(,"password":"secret","fps":0})",
     R"(ok {"sourceId":"s","sourceType":"uvc","displayName":"Cam","resolution":null,"fps":0,"rtspUrl":null,"rtspAuthUsername":null})"},
    {"profile fps beyond u32",
     &outcome<WorkspacePresetSourceProfile>,
     Mode::value,
     "{" + kProfile + R"(,"fps":4294967296})",
     "err invalid value: integer `4294967296`, expected u32"},
    {"profile sourceType upper case",
     &outcome<WorkspacePresetSourceProfile>,
     Mode::text,
     R"({"sourceId":"s","sourceType":"RTSP","displayName":"Cam"})",
     "err unknown variant `RTSP`, expected `uvc` or `rtsp` at line 1 column 35"},
};

const Case kSyntaxCases[] = {
    {"empty text", &outcome<nlohmann::json>, Mode::text, "", "err EOF while parsing a value at line 1 column 0"},
    {"bare word", &outcome<nlohmann::json>, Mode::text, "x", "err expected value at line 1 column 1"},
    {"misspelt null", &outcome<nlohmann::json>, Mode::text, "nope", "err expected ident at line 1 column 2"},
    {"misspelt literal", &outcome<nlohmann::json>, Mode::text, "[tru]", "err expected ident at line 1 column 5"},
    {"text after the value",
     &outcome<nlohmann::json>,
     Mode::text,
     "{} x",
     "err trailing characters at line 1 column 4"},
    {"trailing comma in an object",
     &outcome<nlohmann::json>,
     Mode::text,
     "{\"a\":1,\n}",
     "err trailing comma at line 2 column 1"},
    {"trailing comma in a list", &outcome<nlohmann::json>, Mode::text, "[1,]", "err trailing comma at line 1 column 4"},
    {"key not a string", &outcome<nlohmann::json>, Mode::text, "{1:2}", "err key must be a string at line 1 column 2"},
    {"object cut short",
     &outcome<nlohmann::json>,
     Mode::text,
     "{\"a\":1",
     "err EOF while parsing an object at line 1 column 6"},
    {"list cut short", &outcome<nlohmann::json>, Mode::text, "[1", "err EOF while parsing a list at line 1 column 2"},
    {"string cut short",
     &outcome<nlohmann::json>,
     Mode::text,
     "\"ab",
     "err EOF while parsing a string at line 1 column 3"},
    {"missing colon", &outcome<nlohmann::json>, Mode::text, "{\"a\" 1}", "err expected `:` at line 1 column 6"},
    {"missing comma", &outcome<nlohmann::json>, Mode::text, "[1 2]", "err expected `,` or `]` at line 1 column 4"},
    {"bad escape", &outcome<nlohmann::json>, Mode::text, R"("\x")", "err invalid escape at line 1 column 3"},
    {"raw control character",
     &outcome<nlohmann::json>,
     Mode::text,
     "\"a\tb\"",
     "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"lone leading surrogate",
     &outcome<nlohmann::json>,
     Mode::text,
     R"("\ud83d")",
     "err lone leading surrogate in hex escape at line 1 column 7"},
    {"leading zero", &outcome<nlohmann::json>, Mode::text, "01", "err invalid number at line 1 column 2"},
    {"escapes decode",
     &outcome<std::string>,
     Mode::text,
     R"("a\"\\\/\u00e9\ud83d\ude00\n")",
     "ok \"a\\\"\\\\/é😀\\n\""},
    {"whitespace around the document",
     &outcome<nlohmann::json>,
     Mode::text,
     " \n\t[ 1 , -2 , 2.5 ]\r\n ",
     "ok [1,-2,2.5]"},
    {"free values keep a repeated key's last value",
     &outcome<nlohmann::json>,
     Mode::text,
     R"({"a":1,"a":2})",
     R"(ok {"a":2})"},
};

class Reading : public testing::TestWithParam<Case> {};

TEST_P(Reading, GivesTheExpectedOutcome) {
    const Case& c = GetParam();
    EXPECT_EQ(c.read(c.mode, c.input), c.expected) << c.what << "\n  input: " << c.input;
}

INSTANTIATE_TEST_SUITE_P(Settings, Reading, testing::ValuesIn(kSettingsCases));
INSTANTIATE_TEST_SUITE_P(Enumerations, Reading, testing::ValuesIn(kEnumCases));
INSTANTIATE_TEST_SUITE_P(MediaAndCapture, Reading, testing::ValuesIn(kMediaAndCaptureCases));
INSTANTIATE_TEST_SUITE_P(HistoryAndPresets, Reading, testing::ValuesIn(kHistoryAndPresetCases));
INSTANTIATE_TEST_SUITE_P(Syntax, Reading, testing::ValuesIn(kSyntaxCases));

TEST(ReadingLimits, NestingOf127LevelsReadsAnd128Fails) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(json::parse(nested(127)));
    EXPECT_EQ(json::parse(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
    // The limit holds inside a value a record skips, counting the record's own level.
    const std::string skipped = R"({"x":)" + nested(127) + "}";
    EXPECT_EQ(json::from_text<SnapshotOptions>(skipped).error(), "recursion limit exceeded at line 1 column 132");
    EXPECT_TRUE(json::from_text<SnapshotOptions>(R"({"x":)" + nested(126) + "}"));
}

TEST(ReadingLimits, ThirtyHistoryEntriesAllRead) {
    std::string text = "[";
    for (int i = 0; i < 30; ++i) {
        if (i > 0) text += ",";
        text += R"({"sourceId":"s)" + std::to_string(i) + R"(","displayName":"d","url":"u","lastConnectedAt":"t"})";
    }
    text += "]";
    auto entries = json::from_text<std::vector<RtspHistoryEntry>>(text);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), 30u);
    EXPECT_EQ(entries->back().source_id, "s29");
}

TEST(ReadingLimits, PositionsCountLinesFromOne) {
    const auto err = json::from_text<ShortcutBindings>("{\n  \"capture\": \"a\",\n  \"capture\": \"b\"\n}");
    EXPECT_EQ(err.error(), "duplicate field `capture` at line 3 column 11");
}

}  // namespace
