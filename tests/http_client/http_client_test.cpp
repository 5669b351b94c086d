#include "platform/http_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../peers/peer_process.hpp"

using namespace tarnivell;
using namespace std::chrono_literals;

namespace {

platform::HttpPost post_to(std::string url, std::string body = "a=1") {
    platform::HttpPost p;
    p.url = std::move(url);
    p.content_type = "application/x-www-form-urlencoded; charset=utf-8";
    p.body = std::move(body);
    p.connect_timeout = 2s;
    p.total_timeout = 3s;
    return p;
}

}  // namespace

TEST(HttpClient, PostsBodyAndContentTypeAndReturnsEveryStatusAsValue) {
    auto client = platform::make_curl_http_client();
    for (int status : {204, 302, 404, 503}) {
        test::HttpReceiver receiver("answer", status);
        // A body over 1 KiB would normally trigger Expect: 100-continue.
        std::string body(2000, 'x');
        auto result = client->post(post_to(receiver.url("/matomo.php"), body));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->status, status);
        auto requests = receiver.requests();
        ASSERT_EQ(requests.size(), 1u);
        auto r = nlohmann::json::parse(requests[0]);
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["path"], "/matomo.php");
        EXPECT_EQ(r["headers"]["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
        EXPECT_FALSE(r["headers"].contains("expect"));
        EXPECT_EQ(r["body"], body);
    }
}

TEST(HttpClient, TransportFailuresAreErrorTexts) {
    auto client = platform::make_curl_http_client();
    {
        test::HttpReceiver refused("refuse");
        auto result = client->post(post_to(refused.url()));
        ASSERT_FALSE(result.has_value());
        EXPECT_FALSE(result.error().empty());
    }
    {
        test::HttpReceiver closing("close");
        auto result = client->post(post_to(closing.url()));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(closing.requests().size(), 1u);
    }
    {
        // A peer that never answers is cut off by the total time-out.
        test::HttpReceiver hanging("hang");
        auto request = post_to(hanging.url());
        request.total_timeout = 300ms;
        auto result = client->post(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    }
}

TEST(HttpClient, OnlyHttpAndHttpsUrlsAreFetched) {
    auto client = platform::make_curl_http_client();
    test::HttpReceiver receiver;
    std::string port = std::to_string(receiver.port());
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/",
                                                           "file:///etc/hostname",
                                                           "127.0.0.1:" + port + "/x",
                                                           "gopher://127.0.0.1:" + port + "/",
                                                           "not a url",
                                                           ""}) {
        auto result = client->post(post_to(url));
        EXPECT_FALSE(result.has_value()) << url;
    }
    EXPECT_TRUE(receiver.requests().empty());
    // Scheme letters are case-insensitive.
    auto upper = client->post(post_to("HTTP://127.0.0.1:" + port + "/"));
    ASSERT_TRUE(upper.has_value()) << upper.error();
    EXPECT_EQ(upper->status, 200);
}

TEST(HttpClient, StatusErrorTextNamesUrlAndStatusWithoutCredentials) {
    auto text = platform::http_status_error_text("http://127.0.0.1:9/m.php", 404);
    EXPECT_NE(text.find("404"), std::string::npos);
    EXPECT_NE(text.find("http://127.0.0.1:9/m.php"), std::string::npos);
    auto masked = platform::http_status_error_text("https://u:secret@127.0.0.1:9/m.php", 500);
    EXPECT_EQ(masked.find("secret"), std::string::npos) << masked;
    EXPECT_NE(masked.find("https://***:***@127.0.0.1:9/m.php"), std::string::npos) << masked;

    struct Case {
        const char* url;
        const char* masked;
    };
    const Case cases[] = {
        {"https://user:secret@feedback.example/api?x=1", "https://***:***@feedback.example/api?x=1"},
        {"http://token@host:8080/", "http://***:***@host:8080/"},
        {"http://host/path@x", "http://host/path@x"},
        {"http://host?q=a@b", "http://host?q=a@b"},
        {"http://host", "http://host"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::mask_url_credentials(c.url), c.masked) << c.url;
}
