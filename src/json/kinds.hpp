#pragma once

// What a record looks like in JSON, read off its field table: the key, the JSON
// kind and the presence of each field, in table order. The kinds follow the
// codecs of json/json.hpp, one per field type:
//
//   std::string                         "string"
//   bool                                "boolean"
//   unsigned integers, double           "number"
//   nlohmann::json                      "json" (a free value)
//   std::map<std::string, std::string>  "map<string>"
//   an enumeration with json_variants   "enum<fit|fill>" (its variant names)
//   a record                            its table's name, "StreamProfile"
//   std::vector<T>                      "array<" kind of T ">"
//   std::optional<T> inside another     kind of T "|null", "array<string|null>"
//
// A field whose member is itself a std::optional<T> has the kind of T, and
// "optional" true: it may be null (and, as its presence says, absent).
// A field type without a codec here fails to compile, so a new one is named
// here before any record uses it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "json/record.hpp"

namespace tarnivell::json {

namespace detail {

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

template <class>
inline constexpr bool kNoKind = false;

}  // namespace detail

constexpr std::string_view presence_name(Presence presence) {
    switch (presence) {
        case Presence::required: return "required";
        case Presence::optional: return "optional";
        case Presence::with_default: return "with_default";
        case Presence::when_present: return "when_present";
    }
    return "required";
}

template <class T>
std::string kind_of() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_unsigned_v<T> || std::is_same_v<T, double>) {
        return "number";
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return "json";
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        return "map<string>";
    } else if constexpr (detail::HasVariants<T>) {
        std::string names;
        for (const auto& variant : json_variants(T{})) {
            if (!names.empty()) names += '|';
            names += variant.name;
        }
        return "enum<" + names + ">";
    } else if constexpr (detail::HasRecord<T>) {
        return std::string(detail::table_of<T>.name);
    } else if constexpr (detail::kIsVector<T>) {
        return "array<" + kind_of<typename T::value_type>() + ">";
    } else if constexpr (detail::kIsOptional<T>) {
        return kind_of<typename T::value_type>() + "|null";
    } else {
        static_assert(detail::kNoKind<T>, "a field type without a JSON codec");
    }
}

// {"name":"StreamProfile","fields":[{"key":"resolution","kind":"string",
// "optional":false,"presence":"required"},...]}
template <class T>
nlohmann::ordered_json describe_record() {
    constexpr auto& tab = detail::table_of<T>;
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    detail::any_field(tab, [&](auto, const auto& field) {
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>;
        std::string kind;
        if constexpr (detail::kIsOptional<M>) {
            kind = kind_of<typename M::value_type>();
        } else {
            kind = kind_of<M>();
        }
        fields.push_back({{"key", field.key},
                          {"kind", std::move(kind)},
                          {"optional", detail::kIsOptional<M>},
                          {"presence", presence_name(field.presence)}});
        return false;
    });
    return {{"name", tab.name}, {"fields", std::move(fields)}};
}

}  // namespace tarnivell::json
