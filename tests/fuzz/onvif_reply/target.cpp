// The WS-Discovery reply reader: any datagram gives a device or none, and a
// device reaches the page as JSON that reads back as the same device. (Its texts
// are plain text searches and may be empty: "http://:80/" has an empty host.)
#include "contracts/source.hpp"
#include "fuzz_support.hpp"
#include "json/json.hpp"
#include "onvif/onvif.hpp"

using namespace tarnivell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto device = onvif::device_from_reply(fuzz::as_text(data, size));
    if (!device) return 0;
    const auto back = json::from_text<contracts::OnvifDiscoveryDevice>(json::to_compact(*device));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *device);
    return 0;
}
