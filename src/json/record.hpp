#pragma once

// Field tables: one per record, driving both reading and writing.
//
// Declaring a record takes a struct and, in the struct's own namespace, one
// constexpr function that lists its JSON fields in declared order (which is
// also the written order):
//
//     struct Foo {
//         std::string id;
//         std::optional<std::uint32_t> fps;
//         std::vector<Bar> bars;           // Bar is a record too
//         bool enabled = false;
//     };
//     constexpr auto json_record(std::type_identity<Foo>) {
//         return json::record("Foo",                       // "struct Foo" in errors
//                             json::required("id", &Foo::id),
//                             json::optional("fps", &Foo::fps),
//                             json::with_default("bars", &Foo::bars),
//                             json::with_default("enabled", &Foo::enabled));
//     }
//
// Presence when read:
//   required      the key must be present ("missing field `id`");
//   optional      absent gives a value-initialised member (none for a
//                 std::optional, null for a nlohmann::json); in the array
//                 form the position must still be there (null for none);
//   with_default  absent keeps the record's default: the value of
//                 `Foo::make_default()` when the struct has one, else of the
//                 member initialisers (`Foo{}`); a short array takes it too;
//   when_present  a std::optional read as `optional` is, whose none is left
//                 out when written (for files whose older writers left the
//                 key out rather than write null).
// Every other field is always written; a none is written as null.
//
// Field types: std::string, bool, unsigned integers (u8/u16/u32/u64),
// double, std::optional<T>, std::vector<T>, std::map<std::string,
// std::string>, nlohmann::json (a free value), enumerations declared with
// json_variants (below) and other records.
//
// Declaring an enumeration (read and written as its variant names):
//
//     enum class Mode { fit, fill };
//     constexpr std::array<json::Variant<Mode>, 2> json_variants(Mode) {
//         return {{{"fit", Mode::fit}, {"fill", Mode::fill}}};
//     }
//
// Reading and writing live in json/json.hpp (from_value, from_text,
// to_compact, to_pretty); this header only declares, so record headers stay
// light.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tarnivell::json {

enum class Presence { required, optional, with_default, when_present };

template <class R, class M>
struct Field {
    std::string_view key;
    M R::* member;
    Presence presence;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::* member) {
    return {key, member, Presence::required};
}

template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::* member) {
    return {key, member, Presence::optional};
}

template <class R, class M>
constexpr Field<R, M> with_default(std::string_view key, M R::* member) {
    return {key, member, Presence::with_default};
}

template <class R, class M>
constexpr Field<R, M> when_present(std::string_view key, M R::* member) {
    return {key, member, Presence::when_present};
}

template <class... F>
struct Table {
    std::string_view name;
    std::tuple<F...> fields;
    static constexpr std::size_t size = sizeof...(F);
};

template <class... F>
constexpr Table<F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>{fields...}};
}

template <class E>
struct Variant {
    std::string_view name;
    E value;
};

}  // namespace tarnivell::json
