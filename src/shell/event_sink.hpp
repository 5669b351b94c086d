#pragma once

#include <string>
#include <string_view>

namespace tarnivell::shell {

// Where core code pushes events to the page ("source/attached", "source/detached").
// The window shell and the headless runner each provide one; emit() may be called
// from any thread and must not block for long.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload_json is the compact JSON text of the event's payload.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tarnivell::shell
