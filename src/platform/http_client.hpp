#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tarnivell::platform {

// One POST with its bounds. Both time-outs are always set so a stalled peer
// can never hold a worker thread (or the window) for good.
struct HttpPost {
    std::string url;
    std::string content_type;
    std::string body;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
};

struct HttpResponse {
    long status = 0;
};

// A response of any status is a value; only a transport failure (bad URL,
// refused, time-out, TLS, reading or writing) is the error text.
using HttpResult = std::expected<HttpResponse, std::string>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResult post(const HttpPost& request) = 0;
};

// The libcurl client: http and https only, TLS verification on, no redirects
// followed, the response body discarded.
std::shared_ptr<HttpClient> make_curl_http_client();

// The URL for a log line or error text: a user name and password before the
// host become "***:***".
std::string mask_url_credentials(std::string_view url);

// The text for a status the caller treats as an error (400 and above): it
// names the URL (credentials masked) and the status code.
std::string http_status_error_text(std::string_view url, long status);

}  // namespace tarnivell::platform
