// export_diagnostic_package through the headless runner.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/peer_process.hpp"
#include "../support/ipc_session.hpp"

using namespace tarnivell;

TEST(DiagnosticExportIpc, NoCamerasAndNoHistory) {
    testing::IpcSession ipc;
    auto r = ipc.call("export_diagnostic_package");
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_EQ(r.value["compatibilitySummary"], "Probed 0 sources (0 successful, 0 failed). Source types: .");
    std::string saved_at = r.value["savedAt"];
    auto expected = ipc.home() / "Pictures/Tarnivell/Diagnostics" / ("tarnivell-diagnostic-" + saved_at + ".json");
    EXPECT_EQ(r.value["path"], expected.string());
    auto doc = nlohmann::json::parse(test::read_text(expected));
    EXPECT_EQ(doc["logs"]["supportDirectory"], "<redacted-path>/Tarnivell");
    EXPECT_EQ(doc["exportedAt"], saved_at);
    EXPECT_EQ(doc["logs"]["storageState"]["exists"], true);
    EXPECT_EQ(doc["sources"]["inventory"], nlohmann::json::array());
    EXPECT_EQ(doc["sources"]["capabilityProbes"], nlohmann::json::array());
    EXPECT_EQ(doc["compatibilityReport"]["sourceTypeBreakdown"], nlohmann::json::object());
    EXPECT_EQ(test::read_text(expected).find(ipc.home().string()), std::string::npos);
    EXPECT_EQ(ipc.finish(), 0);
}
