// One process per data folder, through tarnivell-ipc: a second runner on the
// same home leaves at once with one plain line, in the stored language, and
// writes nothing; the lock goes with the first runner however it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/ipc_session.hpp"
#include "../support/temp_dir.hpp"

namespace tarnivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test::read_all;

// Every file below the folder with its content and modification time.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) {
            out[it->path().string()] = "(folder)";
            continue;
        }
        const auto stamp = fs::last_write_time(it->path(), ec).time_since_epoch().count();
        out[it->path().string()] = std::to_string(stamp) + ":" + read_all(it->path());
    }
    return out;
}

class SingleInstance : public ::testing::Test {
protected:
    fs::path home() const { return root_.path() / "home"; }
    std::unique_ptr<testing::IpcSession> start() {
        return std::make_unique<testing::IpcSession>(
            std::vector<std::pair<std::string, std::string>>{{"HOME", home().string()},
                                                             {"XDG_DATA_HOME", (home() / ".local/share").string()},
                                                             {"LANG", "C.UTF-8"},
                                                             {"TARNIVELL_CAMERA_BACKEND", "fake"}});
    }
    test::TempDir root_{"tarnivell-single"};
};

TEST_F(SingleInstance, ASecondRunnerOnTheSameHomeSaysSoInTheStoredLanguageAndWritesNothing) {
    const struct {
        const char* locale;
        const char* line;
    } cases[] = {
        {"en-US", "Tarnivell is already running with this data folder.\n"},
        {"zh-CN", "Tarnivell 已在使用此数据文件夹运行。\n"},
        {"system", "Tarnivell is already running with this data folder.\n"},
    };
    auto first = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(first->call("update_app_settings", Json{{"patch", {{"locale", c.locale}}}}.dump()).ok);
        const auto before = snapshot(home());
        ASSERT_FALSE(before.empty());

        auto second = start();
        EXPECT_EQ(second->finish(30s), 1);
        EXPECT_EQ(second->stderr_text(), c.line);
        EXPECT_TRUE(second->other_lines().empty());
        EXPECT_EQ(snapshot(home()), before);
    }
    // The first one carries on as before.
    EXPECT_TRUE(first->call("get_app_settings").ok);

    // A killed owner leaves no lock behind: the next start owns the folder.
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->finish(), -1);
    auto next = start();
    const auto settings = next->call("get_app_settings");
    ASSERT_TRUE(settings.ok) << next->stderr_text();
    EXPECT_EQ(settings.value["locale"], "system");
    EXPECT_EQ(next->finish(), 0);
}

}  // namespace
}  // namespace tarnivell
