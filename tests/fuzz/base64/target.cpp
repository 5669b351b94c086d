// Base64: strict decoding accepts only the canonical form, so whatever it
// decodes encodes back to the same text; and any bytes survive encoding.
#include <vector>

#include "fuzz_support.hpp"
#include "util/base64.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto decoded = util::base64_decode_strict(text)) {
        FUZZ_CHECK(util::base64_encode(std::span<const std::uint8_t>(*decoded)) == text);
    }
    const std::string encoded = util::base64_encode(std::span<const std::uint8_t>(data, size));
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    const auto back = util::base64_decode_strict(encoded);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
