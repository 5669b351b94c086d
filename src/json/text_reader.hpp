#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarnivell::json {

// A number as the text spelled it: a non-negative integer that fits 64 bits,
// a negative one that fits 64 bits signed, or anything else as a double.
struct Number {
    enum class Kind { unsigned_int, negative_int, floating } kind = Kind::unsigned_int;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// Our own pull reader over JSON text. Records are read straight from the
// text, so a repeated key, a wrong type or a syntax error is reported where
// it is met, with " at line L column C" (lines from 1, columns in bytes).
// Every reading method returns false once it has failed; the first failure
// is kept in error().
class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Skips white space; the next byte, or -1 at the end of the text.
    int peek();

    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string(std::string& out);
    // The string's text: a view into the input when it has no escapes,
    // else decoded into scratch.
    bool read_string_view(std::string_view& out, std::string& scratch);

    // Containers: begin_* consume the opening bracket (nesting limit checked).
    // next_key gives 1 with the key read (the colon not yet: see expect_colon),
    // 0 when the object closed ("}" consumed), -1 on failure.
    // next_element gives 1 when an element follows, 0 at "]" (not consumed),
    // -1 on failure; end_array consumes "]" or reports surplus elements.
    bool begin_object();
    int next_key(bool& first, std::string_view& key, std::string& scratch);
    bool expect_colon();
    bool begin_array();
    int next_element(bool& first);
    bool end_array();
    // Consumes the "}" that must come next (the object form of an enumeration).
    bool close_object();

    // Reads and drops one well-formed value of any kind.
    bool skip_value();
    // The text of the value at the cursor, found by its quotes, backslashes and
    // brackets alone: what its strings hold (escapes, control characters, the
    // bytes' encoding) and whether it is well formed at all are left to the reader
    // that takes the text further on. Fails only where the value has no end (a
    // string or a bracket left open); an absent value gives an empty text. No
    // nesting limit applies: the reader further on has its own.
    bool skip_value_text(std::string_view& text);
    // Reads one value of any kind into a DOM (a repeated key keeps the last value).
    bool read_any(nlohmann::json& out);
    // Only white space may follow the document.
    bool finish();

    // Fails with "invalid type: <the value at the cursor>, expected <expected>"
    // (a syntax error instead when there is no well-formed value there).
    bool fail_invalid_type(std::string_view expected);

    // Record a failure at the last consumed byte / at the byte about to be read.
    bool fail_here(std::string message);
    bool fail_peek(std::string message);

    bool failed() const { return failed_; }
    // The failure with its position suffix.
    std::string error() const;

private:
    bool fail_at(std::size_t offset, std::string message);
    bool begin_container();
    // Consumes `close` when it is next, leaving the container.
    bool end_container(char close);
    // Before a member or an element: the comma unless it is the first, with the
    // errors of a missing comma, a comma before `close` and the text's end.
    bool item_follows(bool first, char close, const char* eof_text, const char* expected_text);
    bool read_literal(std::string_view word);
    bool parse_string(std::string* out, std::string_view* view, std::string& scratch);
    bool read_any_at(nlohmann::json* out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_left_ = 128;
    bool failed_ = false;
    std::size_t error_offset_ = 0;
    std::string message_;
};

// The describing text of a number in errors: "integer `-1`", "floating point `2.5`".
std::string describe_number(const Number& n);

}  // namespace tarnivell::json
