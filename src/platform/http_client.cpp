#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tarnivell::platform {
namespace {

void global_init_once() {
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class CurlHttpClient final : public HttpClient {
public:
    HttpResult post(const HttpPost& request) override {
        global_init_once();

        // Parse without scheme guessing: a bare host must not turn into an
        // http request, and anything but http/https is refused before any I/O.
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
        if (!url) return std::unexpected(std::string("out of memory"));
        if (auto rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
            return std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
        }
        char* scheme_raw = nullptr;
        if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK || scheme_raw == nullptr) {
            return std::unexpected(std::string("invalid URL: no scheme"));
        }
        std::string scheme = lower_ascii(scheme_raw);
        curl_free(scheme_raw);
        if (scheme != "http" && scheme != "https") {
            return std::unexpected(fmt::format("unsupported URL scheme \"{}\": only http and https are fetched", scheme));
        }

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        if (!easy) return std::unexpected(std::string("unable to create an HTTP handle"));
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
        auto append = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (next) {
                headers.release();
                headers.reset(next);
            }
        };
        append("Content-Type: " + request.content_type);
        append("Expect:");  // no 100-continue round trip

        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_CURLU, url.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(rc);
            return std::unexpected(fmt::format("error sending request: {}", detail));
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{status};
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client() { return std::make_shared<CurlHttpClient>(); }

std::string mask_url_credentials(std::string_view url) {
    auto scheme_end = url.find("://");
    std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    auto at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + "***:***" + std::string(url.substr(at));
}

std::string http_status_error_text(std::string_view url, long status) {
    const char* kind = status >= 500 ? "server error" : "client error";
    return fmt::format("HTTP status {} ({}) for url ({})", status, kind, mask_url_credentials(url));
}

}  // namespace tarnivell::platform
