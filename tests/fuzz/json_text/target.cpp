// The JSON text reader: any text it accepts is written (compact and pretty) and
// read again, and must come back as the same value.
#include "fuzz_support.hpp"
#include "json/json.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto first = json::parse(fuzz::as_text(data, size));
    if (!first) return 0;
    const std::string compact = json::to_compact(*first);
    for (const std::string& written : {compact, json::to_pretty(*first)}) {
        const auto again = json::parse(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *first);
        FUZZ_CHECK(json::to_compact(*again) == compact);
    }
    return 0;
}
