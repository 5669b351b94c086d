// The relay's request reader, in memory: the input is what a viewer sends. Only
// a request starting "GET " is served the stream, and the line the relay logs
// is one valid UTF-8 line of it. (The relay's sockets are tested on their own.)
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "preview/relay.hpp"
#include "util/text.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received = fuzz::as_text(data, size);
    const preview::RelayRequest request = preview::parse_relay_request(received);

    FUZZ_CHECK(request.wants_stream == received.starts_with("GET "));
    FUZZ_CHECK(util::is_valid_utf8(request.line));
    FUZZ_CHECK(request.line.find('\n') == std::string::npos);
    if (request.wants_stream) FUZZ_CHECK(request.line.starts_with("GET "));
    // A request of one clean line is logged as it came.
    if (util::is_valid_utf8(received) && received.find('\n') == std::string_view::npos && !received.ends_with('\r')) {
        FUZZ_CHECK(request.line == received);
    }
    // What follows the first line never changes the answer or the logged line.
    if (const auto lf = received.find('\n'); lf != std::string_view::npos && util::is_valid_utf8(received)) {
        const preview::RelayRequest head = preview::parse_relay_request(received.substr(0, lf + 1));
        FUZZ_CHECK(head.line == request.line);
        FUZZ_CHECK(head.wants_stream == request.wants_stream);
    }
    return 0;
}
