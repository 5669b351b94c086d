#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivell::json {

// Appends JSON text to a string in one of the two layouts of the system:
// compact (no white space at all) for command results and event payloads,
// pretty (one member or element per line, two spaces per level, ": " between
// key and value, no final line break) for the state file. Callers emit a
// well-formed sequence: key() before every member value, values directly in
// arrays or at the top level.
class Writer {
public:
    Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void null();
    void boolean(bool v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);  // shortest round trip, "12.0" for integral values, null when not finite
    void string(std::string_view v);

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

private:
    struct Level {
        bool array;
        std::size_t count;
    };
    void before_value();
    void newline_indent(std::size_t depth);

    std::string& out_;
    bool pretty_;
    std::vector<Level> stack_;
};

// The escaped form of a text, with its quotation marks, as the writer puts it.
// A byte sequence that is not UTF-8 is written as U+FFFD, one per maximal
// invalid part.
void append_quoted(std::string& out, std::string_view text);

// The writer's float form of a finite value ("12.0", "2.5", "1e21").
std::string float_text(double v);

}  // namespace tarnivell::json
