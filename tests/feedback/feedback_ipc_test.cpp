// Feedback through the headless runner.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/peer_process.hpp"
#include "../support/ipc_session.hpp"

using namespace tarnivell;

namespace {

constexpr const char* kSubmission =
    R"({"submission":{"domain":"microscopy","industry":"education","feedbackType":"idea","message":"More \"zoom\"\nplease","contactOptIn":false}})";

std::filesystem::path queue_of(const tarnivell::testing::IpcSession& ipc) {
    return ipc.home() / ".local/share/Tarnivell/feedback-submissions.jsonl";
}

}  // namespace

TEST(FeedbackIpc, WithoutEndpointOneLineIsQueued) {
    tarnivell::testing::IpcSession ipc;
    auto r = ipc.call("submit_feedback", kSubmission);
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_EQ(r.value, nlohmann::json::parse(R"({"deliveryMode":"local_queue"})"));
    EXPECT_EQ(ipc.finish(), 0);
    std::string text = test::read_all(queue_of(ipc));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    auto line = nlohmann::json::parse(text);
    EXPECT_EQ(line["message"], "More \"zoom\"\nplease");
    EXPECT_EQ(line["locale"], "system");
    EXPECT_TRUE(line["anonymous_id"].get<std::string>().starts_with("anon-"));
    EXPECT_EQ(ipc.stderr_text().find("[feedback]"), std::string::npos);
}

TEST(FeedbackIpc, RejectedSubmissionIsNotQueued) {
    test::HttpReceiver receiver("answer", 404);
    tarnivell::testing::IpcSession ipc({{"TARNIVELL_FEEDBACK_ENDPOINT", receiver.url("/feedback")}});
    auto r = ipc.call("submit_feedback", kSubmission);
    ASSERT_TRUE(r.answered);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, nlohmann::json::parse(R"({"code":"FEEDBACK_SUBMIT_FAILED",
        "message":"The website feedback service rejected the submission with status code 404.","retryable":false})"));
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_EQ(receiver.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(queue_of(ipc)));
}
