#pragma once

// The command table: one declarative entry per command, grouped in one file
// per command group (table_sources.cpp, table_preview.cpp, table_capture.cpp,
// table_library.cpp, table_system.cpp, table_telemetry.cpp).
//
// An entry names the command, says where it runs, lists its argument types
// with their keys in decoding order, and calls the handler with the decoded
// values followed by the application state:
//
//     sync_command<std::string, bool>("set_mirror", {"sessionId", "enabled"},
//         [](commands::AppState& state, std::string session_id, bool enabled) {
//             return commands::set_mirror(session_id, enabled, state);
//         }),
//     sync_command<>("get_app_settings", {},
//         [](commands::AppState& state) { return commands::get_app_settings(state); }),
//     async_command<std::string, contracts::PreviewOptions>("start_preview", {"sessionId", "options"}, ...),
//
// The argument type gives the kind: a plain type (std::string, bool, an
// enumeration, a record, std::vector<Record>) is required, so an absent key is
// rejected with the missing-key reason; std::optional<T> (optional text,
// optional u32/u64, optional record, optional std::map<std::string,
// std::string>) takes an absent key or null as none. Values are read with
// json::from_value, whose error text becomes the reason.
//
// The handler may return void (answers null), Status (null or the error),
// Result<T> (the value or the error) or a plain value; values are written with
// json::to_compact and errors as the AppError object.

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "contracts/app_error.hpp"
#include "contracts/app_error_json.hpp"
#include "json/json.hpp"

namespace tarnivell::commands {
struct AppState;
}

namespace tarnivell::bridge {

enum class Runs { sync, async };

// The arguments of one call as the decoder sees them.
struct CallArgs {
    const nlohmann::json* value = nullptr;  // null for a bytes payload
    bool bytes = false;

    // The value under `key`, or null when absent (or when the arguments are no object).
    const nlohmann::json* find(std::string_view key) const {
        if (value == nullptr || !value->is_object()) return nullptr;
        auto it = value->find(key);
        return it == value->end() ? nullptr : &*it;
    }
};

// The answer of one call: compact JSON text, resolving or rejecting.
struct Answer {
    bool ok = true;
    std::string json;
};

// One argument key of a command, in decoding order.
struct ArgKey {
    std::string_view key;
    bool required = true;  // false for std::optional arguments
};

struct CommandEntry {
    std::string_view name;
    Runs runs = Runs::sync;
    std::vector<ArgKey> args;
    std::function<Answer(commands::AppState& state, const CallArgs& args)> run;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
std::expected<T, std::string> decode_arg(const CallArgs& args, std::string_view command, std::string_view key) {
    if (args.bytes) return std::unexpected(bytes_payload_reason(command, key));
    const nlohmann::json* v = args.find(key);
    if (v == nullptr) {
        if constexpr (is_optional<T>::value) {
            return T{};
        } else {
            return std::unexpected(missing_key_reason(command, key));
        }
    }
    if constexpr (is_optional<T>::value) {
        if (v->is_null()) return T{};
    }
    return json::from_value<T>(*v);
}

// Decodes in order; the first failure ends the decoding and names its key.
template <class... A, std::size_t... I>
std::expected<std::tuple<A...>, std::string> decode_all(const CallArgs& args, std::string_view command,
                                                        const std::array<std::string_view, sizeof...(A)>& keys,
                                                        std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> slots;
    std::string error;
    bool ok = true;
    [[maybe_unused]] auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        using T = std::tuple_element_t<N, std::tuple<A...>>;
        auto r = decode_arg<T>(args, command, keys[N]);
        if (!r) {
            error = invalid_args_text(keys[N], command, r.error());
            return false;
        }
        std::get<N>(slots).emplace(std::move(*r));
        return true;
    };
    ((ok = ok && one(std::integral_constant<std::size_t, I>{})), ...);
    (void)one;  // unused for commands without arguments
    if (!ok) return std::unexpected(std::move(error));
    return std::tuple<A...>{std::move(*std::get<I>(slots))...};
}

template <class R>
Answer answer_of(R&& result) {
    using T = std::remove_cvref_t<R>;
    if constexpr (is_expected<T>::value) {
        if (!result) return Answer{false, json::to_compact(result.error())};
        if constexpr (std::is_void_v<typename T::value_type>) {
            return Answer{true, "null"};
        } else {
            return Answer{true, json::to_compact(*result)};
        }
    } else {
        return Answer{true, json::to_compact(result)};
    }
}

template <class... A, class F>
CommandEntry make_entry(std::string_view name, Runs runs, std::array<std::string_view, sizeof...(A)> keys, F handler) {
    CommandEntry entry;
    entry.name = name;
    entry.runs = runs;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        entry.args = {ArgKey{keys[I], !is_optional<A>::value}...};
    }(std::index_sequence_for<A...>{});
    entry.run = [name, keys, handler = std::move(handler)](commands::AppState& state, const CallArgs& args) -> Answer {
        auto decoded = decode_all<A...>(args, name, keys, std::index_sequence_for<A...>{});
        if (!decoded) return Answer{false, json::to_compact(decoded.error())};
        return std::apply(
            [&](auto&&... values) -> Answer {
                using R = std::invoke_result_t<const F&, commands::AppState&, A...>;
                if constexpr (std::is_void_v<R>) {
                    handler(state, std::move(values)...);
                    return Answer{true, "null"};
                } else {
                    return answer_of(handler(state, std::move(values)...));
                }
            },
            std::move(*decoded));
    };
    return entry;
}

}  // namespace detail

template <class... A, class F>
CommandEntry sync_command(std::string_view name, std::array<std::string_view, sizeof...(A)> keys, F handler) {
    return detail::make_entry<A...>(name, Runs::sync, keys, std::move(handler));
}

template <class... A, class F>
CommandEntry async_command(std::string_view name, std::array<std::string_view, sizeof...(A)> keys, F handler) {
    return detail::make_entry<A...>(name, Runs::async, keys, std::move(handler));
}

// The six group tables (each in its own file).
std::vector<CommandEntry> sources_commands();
std::vector<CommandEntry> preview_commands();
std::vector<CommandEntry> capture_commands();
std::vector<CommandEntry> library_commands();
std::vector<CommandEntry> system_commands();
std::vector<CommandEntry> telemetry_commands();

}  // namespace tarnivell::bridge
