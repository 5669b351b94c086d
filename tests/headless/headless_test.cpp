#include <string>

#include <gtest/gtest.h>

#include "../support/ipc_session.hpp"

using tarnivell::testing::IpcSession;

TEST(Headless, AnswersEveryLineAndExitsZeroWhenInputCloses) {
    IpcSession ipc;
    auto unknown = ipc.call("Get_App_Settings");
    ASSERT_TRUE(unknown.answered) << ipc.stderr_text();
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.line, R"({"id":1,"err":"Command Get_App_Settings not found"})");

    // Pipelined calls: every one is answered before the runner exits.
    for (int i = 0; i < 50; ++i) ipc.send_line(R"({"id":)" + std::to_string(100 + i) + R"(,"cmd":"nope","args":[1]})");
    ipc.send_line(R"({"id":200,"cmd":"nope","bytes":"AAEC"})");
    EXPECT_EQ(ipc.finish(), 0);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(ipc.wait_answer(100 + i, std::chrono::milliseconds(0)).answered) << i;
    EXPECT_EQ(ipc.wait_answer(200, std::chrono::milliseconds(0)).value, "Command nope not found");
}

TEST(Headless, MalformedLinesGetAnErrorLineAndDoNotStopTheRunner) {
    IpcSession ipc;
    ipc.send_line("{not json");
    ipc.send_line(R"([1,2])");
    ipc.send_line(R"({"id":"a","args":{}})");
    ipc.send_line(R"({"id":"b","cmd":"nope","bytes":"not base64!"})");
    auto after = ipc.call("nope");
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(ipc.finish(), 0);
    const auto lines = ipc.other_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with(R"({"id":null,"err":"invalid request line: )")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(R"({"id":null,"err":"invalid request line: )")) << lines[1];
    EXPECT_EQ(lines[2], R"({"id":"a","err":"invalid request line: \"cmd\" must be a string"})");
    EXPECT_EQ(lines[3], R"({"id":"b","err":"invalid request line: \"bytes\": Invalid symbol 32, offset 3."})");
}
