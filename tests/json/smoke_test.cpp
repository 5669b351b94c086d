/*
 * Takes the default settings through JSON in both directions: exact compact text, then pretty text
 * and a parsed value each read back. The expected text fixes key order as well as values. The
 * closing lines only print, so a changed message there fails nothing.
 */
#include <gtest/gtest.h>

#include "contracts/records.hpp"
#include "json/json.hpp"

using namespace tarnivell;
using namespace tarnivell::contracts;

TEST(JsonSmoke, DefaultSettingsReply) {
    EXPECT_EQ(json::to_compact(AppSettings::make_default()),
              R"({"defaultSnapshotFormat":"jpg","mediaDirectoryMode":"default_media_dir","maxRecordingDurationSec":1800,"telemetryEnabled":true,"locale":"system","appearance":"system","shortcutBindings":{"capture":"Space","toggleFullscreen":"Enter","toggleMirror":"M","toggleGuideGrid":"G","toggleCrosshair":"C"},"recordingAutomation":{"enabled":false,"startDelaySec":0,"plannedDurationSec":300,"namingTemplate":"{date}-{time}-{source}","archiveRule":"source"}})");
    auto back = json::from_text<AppSettings>(json::to_pretty(AppSettings::make_default()));
    // Stops the test before the result is dereferenced, and shows the reader's own message.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, AppSettings::make_default());
    auto v = json::from_value<AppSettings>(nlohmann::json::parse(json::to_compact(AppSettings::make_default())));
    ASSERT_TRUE(v) << v.error();
    std::cout << json::to_pretty(AppSettings::make_default()) << "\n";
    // error() is taken without a check first, so this input and the next must stay ones the reader
    // rejects.
    std::cout << json::from_text<AppSettings>("[1,2]").error() << "\n";
    std::cout << json::from_text<SourceType>("\"UVC\"").error() << "\n";
    std::cout << json::to_compact(AppError{"X", "m", false}) << "\n";
}
