/*
 * Turns parsed JSON values into text in two ways: short descriptions for type errors, and full
 * output through a Writer. Both switch on nlohmann's value type and give the kinds that plain JSON
 * lacks, binary and discarded, a defined result. Reading goes the other way through TextReader,
 * whose error comes back as a value.
 */
#include "json/json.hpp"

namespace tarnivell::json {

// Scalars are shown with their value, such as "integer `-3`", while objects and arrays are named
// by kind only, which keeps messages short however large the value is.
std::string describe_value(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case nlohmann::json::value_t::string: {
            std::string s = "string ";
            append_quoted(s, v.get_ref<const std::string&>());
            return s;
        }
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::array:
        // Binary is described as a sequence, in line with write_value, which writes it as an
        // array.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: break;
    }
    return "sequence";
}

// Returns false in every case, so a reader that reports failure as false can fill err and leave in
// one return statement.
bool value_invalid_type(const nlohmann::json& v, std::string_view expected, std::string& err) {
    err = fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
    return false;
}

// Calls itself for each element and member, so the stack depth follows the nesting of the value.
// Members come out in the object's own iteration order.
void write_value(Writer& w, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::boolean: w.boolean(v.get<bool>()); return;
        case nlohmann::json::value_t::number_integer: w.i64(v.get<std::int64_t>()); return;
        case nlohmann::json::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); return;
        case nlohmann::json::value_t::number_float: w.f64(v.get<double>()); return;
        case nlohmann::json::value_t::string: w.string(v.get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::array:
            w.begin_array();
            for (const auto& element : v) write_value(w, element);
            w.end_array();
            return;
        case nlohmann::json::value_t::object:
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write_value(w, it.value());
            }
            w.end_object();
            return;
        case nlohmann::json::value_t::binary:
            w.begin_array();
            // JSON has no binary type, so each byte becomes a number from 0 to 255.
            for (auto byte : v.get_binary()) w.u64(byte);
            w.end_array();
            return;
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: break;
    }
    w.null();
}

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
    TextReader r(text);
    nlohmann::json out;
    // finish runs only once a value has been read, and both must succeed before the value is
    // returned.
    if (!r.read_any(out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

}  // namespace tarnivell::json
