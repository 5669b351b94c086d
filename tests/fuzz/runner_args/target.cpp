// The headless runner's argument scanner (TextReader::skip_value_text): it only
// finds where the value of "args" ends, by its quotes, backslashes and brackets,
// and hands that text on to the bridge's own decoding. Whatever the input, it
// ends and keeps inside it; a well-formed value it finds whole, alone as inside
// a request line, whose later keys are then read as before.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "json/text_reader.hpp"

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

// The value of "args" in the line, as the runner finds it; false when the line
// does not read as the runner's object.
bool scan_line(std::string_view line, std::string_view& args, std::string& cmd) {
    json::TextReader r(line);
    if (!r.begin_object()) return false;
    bool first = true;
    std::string_view key;
    std::string scratch;
    int next = 0;
    while ((next = r.next_key(first, key, scratch)) == 1) {
        const std::string name(key);
        if (!r.expect_colon()) return false;
        if (name == "args") {
            if (!r.skip_value_text(args)) return false;
        } else if (name == "cmd") {
            if (!r.read_string(cmd)) return false;
        } else if (!r.skip_value()) {
            return false;
        }
    }
    return next == 0 && r.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    json::TextReader scan(input);
    std::string_view found;
    const bool scanned = scan.skip_value_text(found);
    if (scanned) {
        const std::less_equal<const char*> before_or_at;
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
    std::string_view args;
    std::string cmd;
    FUZZ_CHECK(scan_line(line, args, cmd));
    FUZZ_CHECK(args == found && cmd == "x");
    return 0;
}
