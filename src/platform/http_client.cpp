/*
 * Sends POST requests through libcurl and builds URL texts for errors with the credentials masked.
 * post() first gets the function table from curl_library(), which loads the library once per
 * process, then checks the URL's scheme, and only then sets up a handle and runs the transfer.
 * Each failing step returns its text at once, and the smart pointers release what was made so far.
 * The table is the only state that requests share.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <mutex>
#include <type_traits>

#include "util/text.hpp"

namespace tarnivell::platform {
namespace {

// libcurl is loaded on the first request instead of being linked: with its
// TLS, LDAP, SSH and RTMP libraries it cost every start of the app about 5 ms
// and a megabyte, and most runs send nothing at all.
struct Curl {
    // decltype takes the exact signature from curl's header without using the symbol itself, so
    // the linker needs no libcurl.
    decltype(&curl_global_init) global_init;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_strerror) url_strerror;
    decltype(&curl_free) free;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded library, initialised once; or why it could not be loaded.
std::expected<const Curl*, std::string> curl_library() {
    static std::once_flag once;
    static Curl api{};
    static std::string failure;
    // Threads arriving during the first call wait until it has finished. A failure is kept for the
    // life of the process: later calls get the same text without another try. The library handle
    // is not closed, so the pointers stay valid.
    std::call_once(once, [] {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = ::dlerror();
            failure = fmt::format("unable to load libcurl: {}", why ? why : "unknown error");
            return;
        }
        bool complete = true;
        auto bind = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
            complete = complete && slot != nullptr;
        };
        bind(api.global_init, "curl_global_init");
        bind(api.url, "curl_url");
        bind(api.url_cleanup, "curl_url_cleanup");
        bind(api.url_set, "curl_url_set");
        bind(api.url_get, "curl_url_get");
        bind(api.url_strerror, "curl_url_strerror");
        bind(api.free, "curl_free");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_perform, "curl_easy_perform");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.easy_getinfo, "curl_easy_getinfo");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        // A partly filled table is not handed out: a failure text, once set, decides the answer
        // below.
        if (!complete) {
            failure = "unable to load libcurl: a function is missing";
            return;
        }
        api.global_init(CURL_GLOBAL_DEFAULT);
    });
    if (!failure.empty()) return std::unexpected(failure);
    return &api;
}

// libcurl would write the body to standard output by default. The full byte count must be
// returned, as any other number makes libcurl abort the transfer with a write error.
size_t discard_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Holds no members: every post() makes its own URL, handle and header list, and the connection is
// closed after use.
class CurlHttpClient final : public HttpClient {
public:
    HttpResult post(const HttpPost& request) override {
        auto loaded = curl_library();
        if (!loaded) return std::unexpected(loaded.error());
        const Curl& curl = **loaded;

        // Parse without scheme guessing: a bare host must not turn into an
        // http request, and anything but http/https is refused before any I/O.
        std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
        if (!url) return std::unexpected(std::string("out of memory"));
        if (auto rc = curl.url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
            return std::unexpected(fmt::format("invalid URL: {}", curl.url_strerror(rc)));
        }
        char* scheme_raw = nullptr;
        if (curl.url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK || scheme_raw == nullptr) {
            return std::unexpected(std::string("invalid URL: no scheme"));
        }
        // The scheme is copied here because libcurl's string must go back through its own free
        // function on the next line.
        std::string scheme = util::ascii_lower(scheme_raw);
        curl.free(scheme_raw);
        if (scheme != "http" && scheme != "https") {
            return std::unexpected(
                fmt::format("unsupported URL scheme \"{}\": only http and https are fetched", scheme));
        }

        // Declared after `url` so that it is destroyed first: the handle keeps a pointer to the
        // parsed URL rather than a copy.
        std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
        if (!easy) return std::unexpected(std::string("unable to create an HTTP handle"));
        std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> headers(nullptr, curl.slist_free_all);
        auto append = [&](const std::string& line) {
            // Returns the head of the list, or null on failure, in which case `headers` goes on
            // owning the lines added before.
            curl_slist* next = curl.slist_append(headers.get(), line.c_str());
            if (next) {
                (void)headers.release();  // the old head is part of `next`
                headers.reset(next);
            }
        };
        append("Content-Type: " + request.content_type);
        // A name with nothing after the colon makes libcurl leave out its own header of that name.
        append("Expect:");  // no 100-continue round trip

        char error_buffer[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        // setopt is variadic, so each value must have the very type its option reads: long for
        // numbers and switches, curl_off_t for the large body size. The body is not copied and
        // must outlive the transfer, which the caller's `request` does; its explicit size lets it
        // contain zero bytes. Redirect following is not switched on, so a 302 comes back as status
        // 302.
        const auto set = curl.easy_setopt;
        set(h, CURLOPT_CURLU, url.get());
        set(h, CURLOPT_PROTOCOLS_STR, "http,https");
        set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(h, CURLOPT_NOSIGNAL, 1L);
        set(h, CURLOPT_SSL_VERIFYPEER, 1L);
        set(h, CURLOPT_SSL_VERIFYHOST, 2L);
        set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDS, request.body.data());
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(h, CURLOPT_HTTPHEADER, headers.get());
        set(h, CURLOPT_WRITEFUNCTION, &discard_body);
        set(h, CURLOPT_ERRORBUFFER, error_buffer);
        set(h, CURLOPT_FORBID_REUSE, 1L);

        // Blocks until the transfer ends or a time-out strikes. A 404 or 500 is still CURLE_OK
        // here, because failing on such a status is not requested.
        CURLcode rc = curl.easy_perform(h);
        if (rc != CURLE_OK) {
            std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl.easy_strerror(rc);
            return std::unexpected(fmt::format("error sending request: {}", detail));
        }
        long status = 0;
        curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{status};
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client() {
    return std::make_shared<CurlHttpClient>();
}

std::string mask_url_credentials(std::string_view url) {
    auto scheme_end = url.find("://");
    std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    auto at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + "***:***" + std::string(url.substr(at));
}

// Every status below 500 is worded as a client error, so callers should pass only 400 and above:
// 404 gives "client error", 503 "server error".
std::string http_status_error_text(std::string_view url, long status) {
    const char* kind = status >= 500 ? "server error" : "client error";
    return fmt::format("HTTP status {} ({}) for url ({})", status, kind, mask_url_credentials(url));
}

}  // namespace tarnivell::platform
