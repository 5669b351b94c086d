// The state-file load, as the storage service reads the file at start-up
// (UTF-8 first, then the record): a state it accepts is written as the service
// writes it and must read back as the same state.
#include "fuzz_support.hpp"
#include "json/json.hpp"
#include "storage/state.hpp"
#include "storage/text.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content = fuzz::as_text(data, size);
    if (!storage::text::valid_utf8(content)) return 0;
    const auto state = json::from_text<storage::StorageStateDisk>(content);
    if (!state) return 0;
    const auto again = json::from_text<storage::StorageStateDisk>(json::to_pretty(*state));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *state);
    return 0;
}
