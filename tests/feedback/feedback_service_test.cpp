#include "feedback/feedback_service.hpp"

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "../peers/peer_process.hpp"
#include "../support/file_size_limit.hpp"
#include "util/log.hpp"
#include "util/version.hpp"

using namespace tarnivell;
using namespace tarnivell::feedback;

namespace {

FeedbackSubmission sample() {
    return FeedbackSubmission{"microscopy", "education", "bug", "It \"froze\"\\ again\n第二行", true, "me@example.org"};
}

struct Fixture {
    test::TempDir dir;
    std::filesystem::path support() const { return dir.path() / "share" / "Tarnivell"; }
    std::filesystem::path queue() const { return support() / kQueueFileName; }
    FeedbackService service(std::optional<std::string> endpoint) const {
        return FeedbackService(std::move(endpoint), platform::make_curl_http_client());
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(test::read_all(queue()));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

}  // namespace

TEST(FeedbackPayload, SortedKeysAllPresentCompactOneLine) {
    std::string text = encode_payload("anon-1", "system", sample());
    EXPECT_EQ(text,
              "{\"anonymous_id\":\"anon-1\",\"app_version\":\"" TARNIVELL_VERSION
              "\",\"contact_opt_in\":true,"
              "\"contact_value\":\"me@example.org\",\"domain\":\"microscopy\",\"feedback_type\":\"bug\","
              "\"industry\":\"education\",\"locale\":\"system\",\"message\":\"It \\\"froze\\\"\\\\ again\\n第二行\","
              "\"platform\":\"linux\",\"source\":\"app\"}");

    struct Case {
        bool opt_in;
        std::optional<std::string> value;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {false, "me@example.org", nullptr},
        {true, std::nullopt, nullptr},
        {true, "", ""},
    };
    for (const auto& c : cases) {
        auto s = sample();
        s.contact_opt_in = c.opt_in;
        s.contact_value = c.value;
        EXPECT_EQ(nlohmann::json::parse(encode_payload("a", "en-US", s))["contact_value"], c.expected);
    }
}

TEST(FeedbackService, NoEndpointAppendsOneLineSilently) {
    Fixture f;
    log::Capture logs;
    auto service = f.service(std::nullopt);
    for (int i = 0; i < 2; ++i) {
        auto result = service.submit("anon-1", "system", sample(), f.support());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->delivery_mode, "local_queue");
    }
    auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], encode_payload("anon-1", "system", sample()));
    EXPECT_EQ(test::read_all(f.queue()).back(), '\n');
    EXPECT_EQ(logs.text(), "");
}

TEST(FeedbackService, EndpointAnswersAreSortedByStatusClass) {
    struct Case {
        int status;
        std::optional<std::string> error;  // message when the submit fails
        bool retryable;
        std::string mode;  // delivery mode on success
    };
    const Case cases[] = {
        {201, std::nullopt, false, "remote"},
        {404, "The website feedback service rejected the submission with status code 404.", false, ""},
        {302, "The website feedback service returned an unexpected status code 302.", true, ""},
        {503, std::nullopt, false, "local_queue"},
    };
    for (const auto& c : cases) {
        Fixture f;
        test::HttpReceiver receiver("answer", c.status);
        log::Capture logs;
        auto result = f.service(receiver.url("/feedback")).submit("anon-1", "zh-CN", sample(), f.support());
        ASSERT_EQ(receiver.requests().size(), 1u);
        auto request = nlohmann::json::parse(receiver.requests()[0]);
        EXPECT_EQ(request["headers"]["content-type"], "application/json");
        EXPECT_EQ(request["body"], encode_payload("anon-1", "zh-CN", sample()));
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.status;
            EXPECT_EQ(result.error().code, "FEEDBACK_SUBMIT_FAILED");
            EXPECT_EQ(result.error().message, *c.error);
            EXPECT_EQ(result.error().retryable, c.retryable);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(result->delivery_mode, c.mode);
        }
        bool queued = c.mode == "local_queue";
        EXPECT_EQ(std::filesystem::exists(f.queue()), queued) << c.status;
        if (queued) {
            EXPECT_EQ(f.lines().size(), 1u);
            EXPECT_EQ(logs.text(),
                      "[feedback] remote submit fell back to local queue endpoint=\"" + receiver.url("/feedback") +
                          "\" reason=\"remote_status_503\"\n");
        } else {
            EXPECT_EQ(logs.text(), "");
        }
    }
}

TEST(FeedbackService, UnreachableOrInvalidEndpointFallsBackWithClientError) {
    test::HttpReceiver refused("refuse");
    for (const std::string& endpoint :
         {refused.url("/f"), std::string("not a url"), std::string("ftp://127.0.0.1/f")}) {
        Fixture f;
        log::Capture logs;
        auto result = f.service(endpoint).submit("anon-1", "system", sample(), f.support());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->delivery_mode, "local_queue");
        EXPECT_EQ(f.lines().size(), 1u);
        std::string text = logs.text();
        EXPECT_TRUE(text.starts_with("[feedback] remote submit fell back to local queue endpoint=\"")) << text;
        EXPECT_EQ(text.find("reason=\"remote_status"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

TEST(FeedbackService, CredentialsInEndpointAreMaskedInTheLog) {
    Fixture f;
    test::HttpReceiver receiver("answer", 500);
    std::string endpoint = "http://user:secret@127.0.0.1:" + std::to_string(receiver.port()) + "/f";
    log::Capture logs;
    ASSERT_TRUE(f.service(endpoint).submit("a", "system", sample(), f.support()).has_value());
    EXPECT_EQ(logs.text().find("secret"), std::string::npos) << logs.text();
    EXPECT_NE(logs.text().find("***:***@127.0.0.1"), std::string::npos) << logs.text();
}

TEST(FeedbackService, EndpointFromEnvironment) {
    ::setenv("TARNIVELL_FEEDBACK_ENDPOINT", "   ", 1);
    EXPECT_EQ(FeedbackService::endpoint_from_environment(), std::nullopt);
    ::setenv("TARNIVELL_FEEDBACK_ENDPOINT", " http://127.0.0.1:9/f ", 1);
    EXPECT_EQ(FeedbackService::endpoint_from_environment(), " http://127.0.0.1:9/f ");
    ::unsetenv("TARNIVELL_FEEDBACK_ENDPOINT");
    EXPECT_EQ(FeedbackService::endpoint_from_environment(), std::nullopt);
}

TEST(FeedbackQueue, FolderAndFileFailuresAreReported) {
    test::TempDir dir;
    std::ofstream(dir.path() / "blocker") << "x";
    auto folder_blocked = append_queue_line(dir.path() / "blocker" / "Tarnivell", "{}");
    ASSERT_FALSE(folder_blocked.has_value());
    EXPECT_TRUE(folder_blocked.error().message.starts_with("Unable to prepare local feedback storage. "));
    EXPECT_TRUE(folder_blocked.error().retryable);

    std::filesystem::create_directories(dir.path() / "q" / kQueueFileName);
    auto file_blocked = append_queue_line(dir.path() / "q", "{}");
    ASSERT_FALSE(file_blocked.has_value());
    EXPECT_EQ(file_blocked.error().message, "Unable to open the local feedback queue. Is a directory");
}

TEST(FeedbackQueue, NeverLeavesTornOrGluedLines) {
    test::TempDir dir;
    auto queue = dir.path() / kQueueFileName;
    // A torn last line from elsewhere: the next line starts on its own line.
    std::ofstream(queue) << "{\"a\":1}\n{\"torn\":";
    ASSERT_TRUE(append_queue_line(dir.path(), "{\"b\":2}").has_value());
    EXPECT_EQ(test::read_all(queue), "{\"a\":1}\n{\"torn\":\n{\"b\":2}\n");

    // A write the file-size limit cuts short is undone.
    auto size_before = std::filesystem::file_size(queue);
    auto result = [&] {
        test::FileSizeLimit limit(size_before + 8);
        return append_queue_line(dir.path(), "{\"long\":\"" + std::string(100, 'x') + "\"}");
    }();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Unable to write the feedback submission locally. "))
        << result.error().message;
    EXPECT_EQ(std::filesystem::file_size(queue), size_before);
}
