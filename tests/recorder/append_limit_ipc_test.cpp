// The size of one piece of a page recording's data, through tarnivell-ipc with
// the fake camera: the page's pieces and the limit itself are taken, one byte
// more is refused, and so is a text too long to decode within the limit, which
// is refused without being decoded. What was held before stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/fake_cameras.hpp"
#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"
#include "util/base64.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(RecordingAppendIpc, APieceAboveFourMebibytesIsRefused) {
    test::TempDir root("tarnivell-append-limit");
    const fs::path cameras = test::write_bench_scope(root.path());
    fs::create_directories(root.path() / "tmp");
    testing::IpcSession ipc({{"TMPDIR", (root.path() / "tmp").string()},
                             {"TARNIVELL_CAMERA_BACKEND", "fake"},
                             {"TARNIVELL_FAKE_CAMERAS", cameras.string()}});
    auto session = ipc.call("open_uvc_source", R"({"sourceId":"uvc:index:0"})");
    ASSERT_TRUE(session.ok) << session.line;
    auto handle = ipc.call("start_recording",
                           Json{{"sessionId", session.value["sessionId"]}, {"options", Json::object()}}.dump());
    ASSERT_TRUE(handle.ok) << handle.line;
    const std::string id = handle.value["recordingId"];

    std::uint64_t held = 0;
    const auto append = [&](const std::string& base64) {
        return ipc.call(
            "recording:append",
            Json{{"recordingId", id}, {"offset", held}, {"mimeType", "video/webm"}, {"dataBase64", base64}}.dump());
    };
    constexpr std::size_t kLimit = std::size_t{4} * 1024 * 1024;
    for (const std::size_t size : {std::size_t{3} * 174762, kLimit}) {  // the page's piece, then the limit
        auto taken = append(util::base64_encode(std::string(size, 'd')));
        ASSERT_TRUE(taken.ok) << size << ": " << taken.line.substr(0, 300);
        held += size;
        EXPECT_EQ(taken.value, held);
    }
    const Json refusal{{"code", "RECORDING_WRITE_FAILED"},
                       {"message", "A piece of recording data may hold at most 4194304 bytes (4 MiB)."},
                       {"retryable", true}};
    auto one_more = append(util::base64_encode(std::string(kLimit + 1, 'd')));
    ASSERT_FALSE(one_more.ok);
    EXPECT_EQ(one_more.value, refusal);
    // No Base64 at all, but too long to be within the limit: refused before any decoding.
    auto undecoded = append(std::string(5592412, '!'));
    ASSERT_FALSE(undecoded.ok);
    EXPECT_EQ(undecoded.value, refusal);

    auto next = append(util::base64_encode(std::string(3, 'e')));
    ASSERT_TRUE(next.ok) << next.line;
    EXPECT_EQ(next.value, held + 3);
    held += 3;

    // A line far past any piece is refused while it is read, by its id, and the
    // runner's memory comes back: it never held the line whole.
    const auto resident_mib = [&] {
        std::ifstream status("/proc/" + std::to_string(ipc.pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
        }
        return -1.0;
    };
    const double before = resident_mib();
    ASSERT_GT(before, 0);
    ipc.send_line(R"({"id":7001,"cmd":"recording:append","args":{"recordingId":")" + id + R"(","offset":)" +
                  std::to_string(held) + R"(,"mimeType":"video/webm","dataBase64":")" +
                  std::string(std::size_t{100} * 1024 * 1024, 'A') + R"("}})");
    auto huge = ipc.wait_answer(7001);
    ASSERT_TRUE(huge.answered) << ipc.stderr_text();
    EXPECT_EQ(huge.value, refusal);
    EXPECT_LT(resident_mib() - before, 20.0);
    // The line after it is read as its own.
    auto after = append(util::base64_encode(std::string(3, 'f')));
    ASSERT_TRUE(after.ok) << after.line;
    EXPECT_EQ(after.value, held + 3);
}

}  // namespace
}  // namespace tarnivell
