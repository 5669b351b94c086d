// The headless runner's request line reader and its argument scanner
// (TextReader::skip_value_text): it only finds where the value of "args" ends, by
// its quotes, backslashes and brackets, and hands that text on to the bridge's own
// decoding. Whatever the input, it ends and keeps inside it; a well-formed value it
// finds whole, alone as inside a request line, whose later keys are then read as
// before. The runner's reader, given the input as a whole line, ends too, and what
// it hands on lies inside the line.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "json/text_reader.hpp"
#include "shell/headless/request_line.hpp"

using namespace tarnivell;

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::less_equal<const char*> before_or_at;

    // The input as a request line of its own.
    {
        shell::headless::Request request;
        const auto read = shell::headless::read_request(input, request);
        if (!read) FUZZ_CHECK(!read.error().empty());
        if (request.args) {
            FUZZ_CHECK(before_or_at(input.data(), request.args->data()) &&
                       before_or_at(request.args->data() + request.args->size(), input.data() + input.size()));
        }
    }

    json::TextReader scan(input);
    std::string_view found;
    const bool scanned = scan.skip_value_text(found);
    if (scanned) {
        FUZZ_CHECK(before_or_at(input.data(), found.data()) &&
                   before_or_at(found.data() + found.size(), input.data() + input.size()));
        const auto offset = static_cast<std::size_t>(found.data() - input.data());
        FUZZ_CHECK(trimmed(input.substr(0, offset)).empty());
        FUZZ_CHECK(found.empty() || !is_space(found.front()));
        // What was found, scanned again, is found whole.
        json::TextReader again(found);
        std::string_view refound;
        FUZZ_CHECK(again.skip_value_text(refound) && refound == found);
    } else {
        FUZZ_CHECK(scan.failed() && !scan.error().empty());
    }

    json::TextReader strict(input);
    nlohmann::json value;
    if (!strict.read_any(value) || !strict.finish()) return 0;
    FUZZ_CHECK(scanned && found == trimmed(input));
    const std::string line = R"({"id":1,"args":)" + std::string(input) + R"(,"cmd":"x"})";
    shell::headless::Request request;
    FUZZ_CHECK(shell::headless::read_request(line, request).has_value());
    FUZZ_CHECK(request.args == found && request.id == 1);
    const std::string* cmd = shell::headless::command_of(request);
    FUZZ_CHECK(cmd != nullptr && *cmd == "x");
    return 0;
}
