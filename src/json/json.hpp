/*
 * Turns C++ values into JSON and back by choosing a Codec for the type at compile time. from_value
 * and from_text make an empty target and hand it to that Codec's read; compound codecs then call
 * the codecs of their element or field types. The value readers carry a failure in err, while the
 * text readers leave it in the TextReader, and a false result passes up through the enclosing
 * codecs to the caller. Record codecs walk the table given by json_record, one table for both
 * directions. A caller must not use the target after a failed read.
 */
#pragma once

// Reading and writing JSON for every type the system exchanges.
//
//   from_value<T>(v)   read from an already parsed value (command arguments);
//                      keys are taken in ascending byte order; errors carry no
//                      position.
//   from_text<T>(s)    read from JSON text with our own reader (the state file);
//                      keys in text order, a repeated declared key fails, errors
//                      end with " at line L column C".
//   to_compact(v)      no white space at all (command results, event payloads).
//   to_pretty(v)       the state-file layout: two spaces per level, no final
//                      line break.
//   parse(s)           JSON text into a nlohmann::json value, with the same
//                      syntax errors as from_text.
//
// Records and enumerations are declared as json/record.hpp explains.

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/text_reader.hpp"
#include "json/writer.hpp"

namespace tarnivell::json {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"x\"", "sequence", "map": how errors describe a value found.
std::string describe_value(const nlohmann::json& v);

// Sets err to "invalid type: <v>, expected <expected>" and returns false.
bool value_invalid_type(const nlohmann::json& v, std::string_view expected, std::string& err);

// Writes a free JSON value (object keys in the value's own, sorted, order).
void write_value(Writer& w, const nlohmann::json& v);

// Each type readable and writable here has a Codec:
//   static bool read(const nlohmann::json&, T&, std::string& err);
//   static bool read(TextReader&, T&);          // failure kept in the reader
//   static void write(Writer&, const T&);
template <class T>
struct Codec;

namespace detail {

// The std::type_identity<T> argument makes argument-dependent lookup search the namespace of T,
// which is why json_record has to stand beside the struct. No T is built for the test.
template <class T>
concept HasRecord = requires { json_record(std::type_identity<T>{}); };

template <class T>
concept HasVariants = std::is_enum_v<T> && requires(T e) { json_variants(e); };

// The starting point of a record read: a with_default field that the input leaves out keeps the
// value it has here. A static make_default() wins over the member initialisers.
template <class T>
T make_defaults() {
    if constexpr (requires { T::make_default(); }) {
        return T::make_default();
    } else {
        return T{};
    }
}

// Chosen by width and not by type, so two distinct 64-bit unsigned types both appear as u64 in
// error messages.
template <class T>
inline constexpr std::string_view unsigned_name = sizeof(T) == 1   ? "u8"
                                                  : sizeof(T) == 2 ? "u16"
                                                  : sizeof(T) == 4 ? "u32"
                                                                   : "u64";

}  // namespace detail

// ---------------------------------------------------------------------------
// Scalars

template <>
struct Codec<std::string> {
    static bool read(const nlohmann::json& v, std::string& out, std::string& err) {
        // The kind is checked first because get_ref throws when the value holds another type, and
        // failures here travel through err, not as exceptions.
        if (!v.is_string()) return value_invalid_type(v, "a string", err);
        out = v.get_ref<const std::string&>();
        return true;
    }
    static bool read(TextReader& r, std::string& out) {
        // read_string steps over one character as the opening quotation mark without looking at
        // it, so the check must come before it. peek also moves past white space.
        if (r.peek() != '"') return r.fail_invalid_type("a string");
        return r.read_string(out);
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
    static bool read(const nlohmann::json& v, bool& out, std::string& err) {
        if (!v.is_boolean()) return value_invalid_type(v, "a boolean", err);
        out = v.get<bool>();
        return true;
    }
    static bool read(TextReader& r, bool& out) {
        const int c = r.peek();
        // The first letter alone decides between a wrong type and a misspelt literal: `5` gives
        // "invalid type", whereas `tx` goes on to read_bool and fails there with "expected ident".
        if (c != 't' && c != 'f') return r.fail_invalid_type("a boolean");
        return r.read_bool(out);
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

// The standard trait counts bool as unsigned, so it is excluded here and keeps its own codec.
// Signed integer types match no codec.
template <class T>
    requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
    static constexpr std::string_view name = detail::unsigned_name<T>;
    // Held in 64 bits whatever T is, so the range checks compare the full number before it is
    // narrowed.
    static constexpr std::uint64_t max = std::numeric_limits<T>::max();

    static bool read(const nlohmann::json& v, T& out, std::string& err) {
        // is_number_integer() holds for both integer kinds; unsigned ones may exceed int64.
        if (v.is_number_integer()) {
            // The unsigned test must come first: a number above the int64 range, such as 2^63,
            // would turn negative when fetched as int64 and be refused as if it were below zero.
            if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
                err = fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name);
                return false;
            }
            const auto u = v.get<std::uint64_t>();
            // For a u8, 255 passes and 300 fails with "invalid value: integer `300`, expected u8";
            // without this check the cast below would wrap 300 to 44.
            if (u > max) {
                err = fmt::format("invalid value: integer `{}`, expected {}", u, name);
                return false;
            }
            out = static_cast<T>(u);
            return true;
        }
        // A floating value ends here even when it is whole, so 2.0 is a type error for an integer
        // field, not a value error.
        return value_invalid_type(v, name, err);
    }
    static bool read(TextReader& r, T& out) {
        const int c = r.peek();
        // At the end of the text c is -1, which also takes this path; fail_invalid_type then
        // reports the end of input instead of a type.
        if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type(name);
        Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
            case Number::Kind::unsigned_int:
                // read_number has already consumed the digits, so fail_here places the error on
                // the last digit.
                if (n.u > max) return r.fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.u, name));
                out = static_cast<T>(n.u);
                return true;
            case Number::Kind::negative_int:
                return r.fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, name));
            // Leaves the switch for the type error below. The kind covers numbers written with a
            // fraction or exponent and integers beyond 64 bits, so `1e2` is refused although it
            // equals 100.
            case Number::Kind::floating: break;
        }
        return r.fail_here(fmt::format("invalid type: {}, expected {}", describe_number(n), name));
    }
    static void write(Writer& w, T v) { w.u64(v); }
};

template <>
struct Codec<double> {
    static bool read(const nlohmann::json& v, double& out, std::string& err) {
        if (v.is_number_float()) {
            out = v.get<double>();
        } else if (v.is_number_unsigned()) {
            // Must be tested before is_number_integer(), which is true for unsigned numbers too; a
            // value above the int64 range would otherwise be fetched with the wrong sign. Integers
            // beyond 2^53 may lose low digits in the double.
            out = static_cast<double>(v.get<std::uint64_t>());
        } else if (v.is_number_integer()) {
            out = static_cast<double>(v.get<std::int64_t>());
        } else {
            return value_invalid_type(v, "f64", err);
        }
        return true;
    }
    static bool read(TextReader& r, double& out) {
        const int c = r.peek();
        if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type("f64");
        Number n;
        if (!r.read_number(n)) return false;
        // Whole numbers are accepted for a double, so `2` and `2.0` give the same value.
        switch (n.kind) {
            case Number::Kind::unsigned_int: out = static_cast<double>(n.u); break;
            case Number::Kind::negative_int: out = static_cast<double>(n.i); break;
            case Number::Kind::floating: out = n.f; break;
        }
        return true;
    }
    static void write(Writer& w, double v) { w.f64(v); }
};

// A free JSON value, taken as it is.
template <>
struct Codec<nlohmann::json> {
    // Any value fits, so this read cannot report a failure and ignores err.
    static bool read(const nlohmann::json& v, nlohmann::json& out, std::string&) {
        out = v;
        return true;
    }
    static bool read(TextReader& r, nlohmann::json& out) { return r.read_any(out); }
    static void write(Writer& w, const nlohmann::json& v) { write_value(w, v); }
};

template <>
struct Codec<std::monostate> {
    static bool read(const nlohmann::json& v, std::monostate&, std::string& err) {
        // value_invalid_type returns false after setting err, so the expression is true just for
        // null.
        return v.is_null() || value_invalid_type(v, "unit", err);
    }
    static bool read(TextReader& r, std::monostate&) {
        // read_null does not skip white space itself; this peek moves the cursor onto the first
        // letter for it.
        if (r.peek() != 'n') return r.fail_invalid_type("unit");
        return r.read_null();
    }
    static void write(Writer& w, std::monostate) { w.null(); }
};

// Has no read, as a std::nullopt_t can only stand for none. It lets std::nullopt be passed
// straight to the writing functions.
template <>
struct Codec<std::nullopt_t> {
    static void write(Writer& w, std::nullopt_t) { w.null(); }
};

// ---------------------------------------------------------------------------
// Compounds

template <class T>
struct Codec<std::optional<T>> {
    static bool read(const nlohmann::json& v, std::optional<T>& out, std::string& err) {
        // Null is caught before the inner codec sees it. For a std::optional<nlohmann::json> a
        // null therefore gives none, not an optional holding a JSON null.
        if (v.is_null()) {
            out.reset();
            return true;
        }
        // The value is read into a separate object, so out keeps its former content when the inner
        // read fails. T has to be default-constructible for this.
        T inner{};
        if (!Codec<T>::read(v, inner, err)) return false;
        out = std::move(inner);
        return true;
    }
    static bool read(TextReader& r, std::optional<T>& out) {
        // The letter n is enough to choose none, because no other JSON value starts with it; a
        // misspelt word such as `nil` then fails in read_null.
        if (r.peek() == 'n') {
            out.reset();
            return r.read_null();
        }
        T inner{};
        if (!Codec<T>::read(r, inner)) return false;
        out = std::move(inner);
        return true;
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            // A none is still written as null here. Leaving the key out is decided one level up,
            // by the record codec, since by this point the key is already written.
            w.null();
        }
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static bool read(const nlohmann::json& v, std::vector<T>& out, std::string& err) {
        if (!v.is_array()) return value_invalid_type(v, "a sequence", err);
        // Elements are gathered apart and moved over at the end, so a bad element in the middle
        // leaves out as it was. The message in err is that of the first bad element and does not
        // give its index.
        std::vector<T> items;
        items.reserve(v.size());
        for (const auto& element : v) {
            T item{};
            if (!Codec<T>::read(element, item, err)) return false;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return true;
    }
    static bool read(TextReader& r, std::vector<T>& out) {
        if (r.peek() != '[') return r.fail_invalid_type("a sequence");
        if (!r.begin_array()) return false;
        std::vector<T> items;
        bool first = true;
        int s;
        // next_element returns 1 when an element follows, 0 at the closing bracket and -1 on
        // failure. It also checks the commas and clears first, so the body reads just the element.
        while ((s = r.next_element(first)) == 1) {
            T item{};
            if (!Codec<T>::read(r, item)) return false;
            items.push_back(std::move(item));
        }
        // next_element sees the closing bracket but does not consume it; end_array does, and gives
        // back the nesting level. Testing s first keeps end_array from running after a failure.
        if (s < 0 || !r.end_array()) return false;
        out = std::move(items);
        return true;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// A JSON object whose values are all strings (event properties).
template <>
struct Codec<std::map<std::string, std::string>> {
    using Map = std::map<std::string, std::string>;
    static bool read(const nlohmann::json& v, Map& out, std::string& err) {
        if (!v.is_object()) return value_invalid_type(v, "a map", err);
        Map m;
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::string value;
            // The values go through the string codec, so a number or null as a value fails the
            // whole map.
            if (!Codec<std::string>::read(it.value(), value, err)) return false;
            m.insert_or_assign(it.key(), std::move(value));
        }
        out = std::move(m);
        return true;
    }
    static bool read(TextReader& r, Map& out) {
        if (r.peek() != '{') return r.fail_invalid_type("a map");
        if (!r.begin_object()) return false;
        Map m;
        bool first = true;
        std::string_view key;
        std::string scratch;
        int s;
        // Unlike next_element, next_key consumes the closing brace itself when it returns 0, so no
        // closing call follows this loop.
        while ((s = r.next_key(first, key, scratch)) == 1) {
            // key views either the text or scratch, and the next next_key call may overwrite
            // scratch, so the map gets its own copy.
            std::string k(key);
            std::string value;
            if (!r.expect_colon() || !Codec<std::string>::read(r, value)) return false;
            // A repeated key is accepted and the last value wins: {"a":"1","a":"2"} gives "2".
            // Declared record keys, in contrast, may not repeat in text.
            m.insert_or_assign(std::move(k), std::move(value));
        }
        if (s < 0) return false;
        out = std::move(m);
        return true;
    }
    static void write(Writer& w, const Map& v) {
        w.begin_object();
        // std::map iterates in ascending byte order of the keys, so equal maps give equal text
        // however they were filled.
        for (const auto& [k, value] : v) {
            w.key(k);
            w.string(value);
        }
        w.end_object();
    }
};

// ---------------------------------------------------------------------------
// Enumerations: a variant name, or an object whose one key is a variant name
// holding null.

namespace detail {

// Lists the accepted names for an error: "`fit`" for one variant, "`fit` or `fill`" for two, and
// "one of `a`, `b`, `c`" for three.
template <class E>
std::string variants_text() {
    // E{} only selects the overload by type, so its value need not be a declared variant. The
    // table must be constexpr for its size to choose a branch at compile time.
    constexpr auto vs = json_variants(E{});
    if constexpr (vs.size() == 1) {
        return fmt::format("`{}`", vs[0].name);
    } else if constexpr (vs.size() == 2) {
        return fmt::format("`{}` or `{}`", vs[0].name, vs[1].name);
    } else {
        std::string s = "one of ";
        for (std::size_t i = 0; i < vs.size(); ++i) {
            if (i > 0) s += ", ";
            s += fmt::format("`{}`", vs[i].name);
        }
        return s;
    }
}

// Compares names exactly, including case, and takes the first match. out is left alone when no
// name matches.
template <class E>
bool find_variant(std::string_view name, E& out) {
    for (const auto& v : json_variants(E{})) {
        if (v.name == name) {
            out = v.value;
            return true;
        }
    }
    return false;
}

template <class E>
std::string unknown_variant(std::string_view name) {
    return fmt::format("unknown variant `{}`, expected {}", name, variants_text<E>());
}

}  // namespace detail

template <class E>
    requires detail::HasVariants<E>
struct Codec<E> {
    static bool read(const nlohmann::json& v, E& out, std::string& err) {
        if (v.is_string()) {
            const auto& name = v.get_ref<const std::string&>();
            if (detail::find_variant(name, out)) return true;
            err = detail::unknown_variant<E>(name);
            return false;
        }
        if (v.is_object()) {
            // Refuses both an empty object and one with several keys, so that v.begin() below
            // points at the one and only entry.
            if (v.size() != 1) {
                err = "invalid value: map, expected map with a single key";
                return false;
            }
            const auto it = v.begin();
            if (!detail::find_variant(it.key(), out)) {
                err = detail::unknown_variant<E>(it.key());
                return false;
            }
            // By now find_variant has set out, so with {"fit":5} the read returns false although
            // out has changed.
            return it.value().is_null() || value_invalid_type(it.value(), "unit", err);
        }
        return value_invalid_type(v, "string or map", err);
    }
    static bool read(TextReader& r, E& out) {
        const int c = r.peek();
        std::string scratch;
        std::string_view name;
        if (c == '"') {
            if (!r.read_string_view(name, scratch)) return false;
            if (detail::find_variant(name, out)) return true;
            // The name has been read, so the error falls on its closing quotation mark.
            return r.fail_here(detail::unknown_variant<E>(name));
        }
        if (c == '{') {
            if (!r.begin_object()) return false;
            // The key is checked by hand because next_key is not used here. {5:null} gives
            // "invalid type: integer `5`, expected variant identifier", while {} gives "expected
            // value", as a closing brace starts no value.
            if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
            if (!r.read_string_view(name, scratch)) return false;
            if (!detail::find_variant(name, out)) return r.fail_here(detail::unknown_variant<E>(name));
            if (!r.expect_colon()) return false;
            if (r.peek() != 'n') return r.fail_invalid_type("unit");
            if (!r.read_null()) return false;
            // Accepts just the closing brace; a second key, or a comma after the null, fails here.
            return r.close_object();
        }
        if (c == -1) return r.fail_here("EOF while parsing a value");
        // Other input gives this syntax message whatever its type, so a number reads as "expected
        // value" here but as "invalid type" in the value reader above.
        return r.fail_peek("expected value");
    }
    static void write(Writer& w, E v) {
        // If two names share one value, both can be read but the first in the table is the one
        // written.
        for (const auto& variant : json_variants(E{})) {
            if (variant.value == v) {
                w.string(variant.name);
                return;
            }
        }
        w.null();  // not a declared variant: unreachable for values the system makes
    }
};

// ---------------------------------------------------------------------------
// Records

namespace detail {

// The table is a compile-time constant with one instance per record type, shared by the reader,
// the writer and describe_record.
template <class T>
inline constexpr auto table_of = json_record(std::type_identity<T>{});

// Lets code ask at compile time whether a member can be tested for none, which would not compile
// for many other member types.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The fields have different types, so a plain loop cannot visit them; the fold over || calls f for
// each and stops at the first true. The index travels as an integral_constant, and a table without
// fields gives false.
template <class Tab, class F, std::size_t... I>
constexpr bool any_field(const Tab& tab, F&& f, std::index_sequence<I...>) {
    return (f(std::integral_constant<std::size_t, I>{}, std::get<I>(tab.fields)) || ...);
}

// Calls f(index, field) for each field in declared order until it returns true.
template <class Tab, class F>
constexpr bool any_field(const Tab& tab, F&& f) {
    return any_field(tab, std::forward<F>(f), std::make_index_sequence<Tab::size>{});
}

template <class Tab>
std::string object_text(const Tab& tab) {
    return fmt::format("struct {}", tab.name);
}

// For the array form, where the count matters: "struct Foo with 4 elements", or "with 1 element"
// in the singular.
template <class Tab>
std::string array_text(const Tab& tab) {
    return fmt::format("struct {} with {} element{}", tab.name, Tab::size, Tab::size == 1 ? "" : "s");
}

}  // namespace detail

// Reads a record from an object, by key, or from an array, by position in the table, and writes it
// as an object. Both reads fill a local record and move it into out only after the last check, so
// a failure leaves out unchanged.
template <class T>
    requires detail::HasRecord<T>
struct Codec<T> {
    static constexpr auto& tab = detail::table_of<T>;
    static constexpr std::size_t N = std::remove_cvref_t<decltype(tab)>::size;

    // After the keys: the first absent required key fails; absent optional
    // fields become none.
    template <class Fail>
    static bool check_absent(T& out, const std::array<bool, N>& seen, Fail&& fail) {
        // The lambda's own result only tells any_field to stop, so the outcome is carried in
        // failed. The callback fail lets both readers share this code: one sets err, the other
        // records a position.
        bool failed = false;
        detail::any_field(tab, [&](auto idx, const auto& field) {
            if (seen[idx]) return false;
            if (field.presence == Presence::required) {
                failed = true;
                fail(fmt::format("missing field `{}`", field.key));
                return true;
            }
            if (field.presence == Presence::optional || field.presence == Presence::when_present) {
                // rec began as the record's defaults, which may have filled this member, so it is
                // reset on purpose. If make_default() sets fps to 30, an absent "fps" gives none
                // when declared optional but stays 30 when declared with_default.
                out.*field.member = std::remove_cvref_t<decltype(out.*field.member)>{};
            }
            return false;
        });
        return !failed;
    }

    static bool read(const nlohmann::json& v, T& out, std::string& err) {
        T rec = detail::make_defaults<T>();
        if (v.is_object()) {
            std::array<bool, N> seen{};
            for (auto it = v.begin(); it != v.end(); ++it) {
                const std::string& key = it.key();
                bool ok = true;
                // A key that matches no field leaves ok true and is ignored. Once a key matches,
                // the search stops with true even if the value was bad; ok alone tells the two
                // apart.
                detail::any_field(tab, [&](auto idx, const auto& field) {
                    if (field.key != key) return false;
                    seen[idx] = true;
                    using M = std::remove_cvref_t<decltype(rec.*field.member)>;
                    ok = Codec<M>::read(it.value(), rec.*field.member, err);
                    return true;
                });
                if (!ok) return false;
            }
            if (!check_absent(rec, seen, [&](std::string msg) { err = std::move(msg); })) return false;
        } else if (v.is_array()) {
            bool ok = true;
            detail::any_field(tab, [&](auto idx, const auto& field) {
                using M = std::remove_cvref_t<decltype(rec.*field.member)>;
                // Element 0 goes to the first declared field, element 1 to the second, and so on;
                // reordering the table therefore changes what an array means.
                if (idx < v.size()) {
                    ok = Codec<M>::read(v[idx], rec.*field.member, err);
                    return !ok;
                }
                // In a short array only with_default fields may be missing. With four fields of
                // which the second is optional, an array of one element fails with "invalid length
                // 1, expected struct Foo with 4 elements".
                if (field.presence == Presence::with_default) return false;
                err = fmt::format("invalid length {}, expected {}", idx.value, detail::array_text(tab));
                ok = false;
                return true;
            });
            if (!ok) return false;
            // Surplus elements are counted after the declared ones were read, so a bad element is
            // reported before a wrong length.
            if (v.size() > N) {
                err = fmt::format("invalid length {}, expected fewer elements in array", v.size());
                return false;
            }
        } else {
            return value_invalid_type(v, detail::object_text(tab), err);
        }
        out = std::move(rec);
        return true;
    }

    static bool read(TextReader& r, T& out) {
        T rec = detail::make_defaults<T>();
        const int c = r.peek();
        if (c == '{') {
            if (!r.begin_object()) return false;
            std::array<bool, N> seen{};
            bool first = true;
            std::string_view key;
            std::string scratch;
            int s;
            while ((s = r.next_key(first, key, scratch)) == 1) {
                bool ok = true;
                const bool known = detail::any_field(tab, [&](auto idx, const auto& field) {
                    if (field.key != key) return false;
                    // Checked before the colon is read, so the error falls on the repeated key and
                    // the first value is not overwritten. fail_here returns false, which puts the
                    // failure into ok.
                    if (seen[idx]) {
                        ok = r.fail_here(fmt::format("duplicate field `{}`", field.key));
                        return true;
                    }
                    seen[idx] = true;
                    using M = std::remove_cvref_t<decltype(rec.*field.member)>;
                    ok = r.expect_colon() && Codec<M>::read(r, rec.*field.member);
                    return true;
                });
                // The value of an unknown key is dropped, but skip_value still parses it: bad
                // syntax inside it fails the read, and the cursor ends up ready for the next key.
                if (!known) ok = r.expect_colon() && r.skip_value();
                if (!ok) return false;
            }
            if (s < 0) return false;
            // next_key has consumed the closing brace, so a missing field is reported at that
            // brace.
            if (!check_absent(rec, seen, [&](std::string msg) { r.fail_here(std::move(msg)); })) return false;
        } else if (c == '[') {
            if (!r.begin_array()) return false;
            bool first = true;
            bool ended = false;
            bool ok = true;
            detail::any_field(tab, [&](auto idx, const auto& field) {
                // Once the closing bracket was seen, the remaining fields skip the reader and are
                // judged by their presence alone.
                if (!ended) {
                    const int s = r.next_element(first);
                    if (s < 0) {
                        ok = false;
                        return true;
                    }
                    if (s == 1) {
                        using M = std::remove_cvref_t<decltype(rec.*field.member)>;
                        ok = Codec<M>::read(r, rec.*field.member);
                        return !ok;
                    }
                    ended = true;
                }
                if (field.presence == Presence::with_default) return false;
                // The closing bracket is still unread, so fail_peek places the error on it.
                ok = r.fail_peek(fmt::format("invalid length {}, expected {}", idx.value, detail::array_text(tab)));
                return true;
            });
            // end_array also catches surplus elements: for a record of one field, `[1,2]` fails at
            // column 4 with "trailing characters".
            if (!ok || !r.end_array()) return false;
        } else {
            return r.fail_invalid_type(detail::object_text(tab));
        }
        out = std::move(rec);
        return true;
    }

    static void write(Writer& w, const T& v) {
        w.begin_object();
        detail::any_field(tab, [&](auto, const auto& field) {
            using M = std::remove_cvref_t<decltype(v.*field.member)>;
            // The test for none has to be compiled just for optional members. A when_present field
            // of another type is thus written like the rest.
            if constexpr (detail::kIsOptional<M>) {
                if (field.presence == Presence::when_present && !(v.*field.member)) return false;
            }
            w.key(field.key);
            Codec<M>::write(w, v.*field.member);
            // Returning false keeps any_field going through the whole table; true would cut the
            // object short.
            return false;
        });
        w.end_object();
    }
};

// ---------------------------------------------------------------------------
// The interface

template <class T>
std::expected<T, std::string> from_value(const nlohmann::json& v) {
    T out{};
    std::string err;
    if (!Codec<T>::read(v, out, err)) return std::unexpected(std::move(err));
    return out;
}

template <class T>
std::expected<T, std::string> from_text(std::string_view text) {
    TextReader r(text);
    T out{};
    // finish runs only after a successful read and refuses anything but white space behind the
    // value, so `5 x` fails even though 5 was read.
    if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

template <class T>
void write(Writer& w, const T& v) {
    Codec<std::remove_cvref_t<T>>::write(w, v);
}

template <class T>
std::string to_compact(const T& v) {
    std::string out;
    // The writer puts its text into out, so out must outlive w; the flag false selects the layout
    // without white space.
    Writer w(out, false);
    write(w, v);
    return out;
}

template <class T>
std::string to_pretty(const T& v) {
    std::string out;
    Writer w(out, true);
    write(w, v);
    return out;
}

std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace tarnivell::json
