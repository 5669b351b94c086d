#pragma once

#include <functional>
#include <string>
#include <string_view>

// One line per event on standard error: `[tag] text key="value" n=3`.
// Tests swap the sink to capture lines. RTSP URLs must be masked by the
// caller before they reach the logger.
namespace tarnivell::log {

using Sink = std::function<void(std::string_view line)>;

// Writes one line (a line feed is appended) through the current sink.
void write(std::string_view line);

// Replaces the sink; an empty function restores standard error.
// Returns the previous sink.
Sink set_sink(Sink sink);

// Captures every line written while it lives (for tests).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string text() const;  // all captured lines, each ending in '\n'

private:
    struct Impl;
    Impl* impl_;
    Sink previous_;
};

// `key="value"` with the value exactly as it is: the lines show what the
// program saw (a filter's backslash, a quoted name), unescaped.
std::string kv(std::string_view key, std::string_view value);

}  // namespace tarnivell::log
