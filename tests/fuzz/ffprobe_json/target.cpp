// The reader of ffprobe's JSON report: any output of the tool (or of a program
// in its place) gives some attributes or none, never a failure.
#include <string>

#include "fuzz_support.hpp"
#include "platform/media_tools.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto attributes = platform::metadata_from_ffprobe_json(std::string(fuzz::as_text(data, size)));
    for (const char* number : {"kMDItemPixelWidth", "kMDItemPixelHeight"}) {
        if (auto it = attributes.find(number); it != attributes.end()) {
            FUZZ_CHECK(!it->second.empty() && it->second.find_first_not_of("0123456789") == std::string::npos);
        }
    }
    return 0;
}
