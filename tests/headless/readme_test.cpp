// What the README tells a newcomer to paste or copy must work: its runner examples
// each answer ok in tarnivell-ipc, and the .env example is harmless as a copy and
// names only variables the README explains.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/ipc_session.hpp"
#include "app/dotenv.hpp"

namespace tarnivell {
namespace {

// A file at the top of the source tree, whose tests/peers the peers folder is.
std::string source_file(const char* name) {
    const auto path = std::filesystem::path(TARNIVELL_TEST_PEERS_DIR).parent_path().parent_path() / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The object that opens at `from`, up to its closing brace (strings may hold braces);
// empty when it does not close.
std::string object_at(const std::string& text, std::size_t from) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return text.substr(from, i - from + 1);
        }
    }
    return {};
}

struct Example {
    std::string text;
    nlohmann::json call;  // discarded when the text is no JSON
};

// Every call line of the README, in code blocks or in the prose: an object that opens
// with an id and names a command. Answer shapes ({"id":1,"ok":<value>}) name none.
std::vector<Example> runner_examples(const std::string& readme) {
    std::vector<Example> found;
    for (auto at = readme.find("{\"id\":"); at != std::string::npos; at = readme.find("{\"id\":", at + 1)) {
        std::string text = object_at(readme, at);
        if (text.find("\"cmd\"") == std::string::npos) continue;
        found.push_back({text, nlohmann::json::parse(text, nullptr, false)});
    }
    return found;
}

TEST(Readme, EachRunnerExampleAnswersOk) {
    const auto examples = runner_examples(source_file("README.md"));
    ASSERT_FALSE(examples.empty()) << "no runner example found in README.md";
    std::set<long> ids;
    for (const auto& example : examples) {
        ASSERT_TRUE(example.call.is_object() && example.call["id"].is_number_integer()) << example.text;
        ASSERT_EQ(example.text.find('\n'), std::string::npos) << "a call is one line: " << example.text;
        EXPECT_TRUE(ids.insert(example.call["id"].get<long>()).second) << "id used twice: " << example.text;
    }

    // A private data folder and home, as the runner's other tests have.
    testing::IpcSession ipc;
    for (const auto& example : examples) ipc.send_line(example.text);
    for (const auto& example : examples) {
        const auto answer = ipc.wait_answer(example.call["id"].get<long>());
        EXPECT_TRUE(answer.ok) << example.text << "\n  answered " << answer.line << "\n" << ipc.stderr_text();
    }
    EXPECT_EQ(ipc.finish(), 0);
}

TEST(Readme, TheEnvExampleSetsNothingAsACopyAndEachOfItsLinesReads) {
    const std::string example = source_file(".env.example");
    ASSERT_FALSE(example.empty());
    const auto whole = app::parse_dotenv(example);
    EXPECT_TRUE(whole.ok);
    EXPECT_TRUE(whole.entries.empty()) << whole.entries.front().first;

    const std::string readme = source_file("README.md");
    std::istringstream lines(example);
    std::string line;
    int settings = 0;
    while (std::getline(lines, line)) {
        if (!line.starts_with("# TARNIVELL_")) continue;
        // Uncommented, as a user would, it reads as one setting the README explains.
        const auto one = app::parse_dotenv(line.substr(2));
        ASSERT_TRUE(one.ok && one.entries.size() == 1) << line;
        EXPECT_NE(readme.find("`" + one.entries[0].first + "`"), std::string::npos) << line;
        ++settings;
    }
    EXPECT_GT(settings, 0);
}

}  // namespace
}  // namespace tarnivell
