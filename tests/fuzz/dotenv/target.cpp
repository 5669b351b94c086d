// The `.env` reader: any file gives entries with well-formed names and values
// that can be put into the environment (no NUL byte), or stops early.
#include <algorithm>

#include "app/dotenv.hpp"
#include "fuzz_support.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto parsed = app::parse_dotenv(text);
    FUZZ_CHECK(parsed.entries.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (const auto& [key, value] : parsed.entries) {
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(key.find('=') == std::string::npos && key.find('\0') == std::string::npos);
        FUZZ_CHECK(value.find('\0') == std::string::npos);
    }
    return 0;
}
