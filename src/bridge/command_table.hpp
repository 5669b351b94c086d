#pragma once

// The command table: one declarative entry per command, grouped in one file
// per command group (table_sources.cpp, table_preview.cpp, table_capture.cpp,
// table_library.cpp, table_system.cpp, table_telemetry.cpp).
//
// An entry names the command, says where it runs, lists its argument keys in
// decoding order and names the handler:
//
//     sync_command("set_mirror", {"sessionId", "enabled"}, &commands::set_mirror),
//     sync_command("get_app_settings", {}, &commands::get_app_settings),
//     async_command("start_preview", {"sessionId", "options"}, &commands::start_preview),
//
// The handler's parameters give the argument types, one key each (checked at
// compile time), followed by the application state (commands::AppState&) as
// its last parameter, or by nothing for a handler that needs no state. A
// parameter is decoded as its decayed type: `const std::string&` decodes a
// std::string. A lambda with typed parameters serves where a handler is
// overloaded or takes a default argument.
//
// The type gives the kind: a plain type (std::string, bool, an enumeration, a
// record, std::vector<Record>) is required, so an absent key is rejected with
// the missing-key reason; std::optional<T> (optional text, optional u32/u64,
// optional record, optional std::map<std::string, std::string>) takes an
// absent key or null as none. Values are read with json::from_value, whose
// error text becomes the reason. A bytes payload is rejected at the first key;
// a command without keys takes it.
//
// The handler may return void (answers null), Status (null or the error),
// Result<T> (the value or the error) or a plain value; values are written with
// json::to_compact and errors as the AppError object. A command without an
// entry is unknown to the bridge (the shell answers "Command {} not found").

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

// sync: on the thread that delivers the call (in the window, the GUI thread,
// which is also the engine's browser thread: nothing slow belongs there);
// async: a task of the runtime's workers; blocking: a task of the runtime's
// pool for blocking work (commands that read files and run tools); ordered: a
// task of the runtime that runs after every earlier call of its lane has ended.
enum class Runs { sync, async, blocking, ordered };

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
    std::string_view lane;  // ordered commands: the calls they keep their order with
    // A call that comes while an earlier call of the command is pending waits for that
    // call and is given its answer (commands without arguments, whose calls are alike).
    bool joins = false;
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

// A handler's parameter list: the decoded argument types and whether the
// application state follows them.
template <class... P>
struct state_last : std::false_type {};
template <class P>
struct state_last<P> : std::is_same<P, commands::AppState&> {};
template <class P, class Q, class... R>
struct state_last<P, Q, R...> : state_last<Q, R...> {};

template <class Params, class Seq>
struct decoded_types;
template <class... P, std::size_t... I>
struct decoded_types<std::tuple<P...>, std::index_sequence<I...>> {
    using type = std::tuple<std::remove_cvref_t<std::tuple_element_t<I, std::tuple<P...>>>...>;
};

template <class... P>
struct parameters {
    static constexpr bool takes_state = state_last<P...>::value;
    using decoded =
        typename decoded_types<std::tuple<P...>, std::make_index_sequence<sizeof...(P) - (takes_state ? 1 : 0)>>::type;
};

template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... P>
struct signature<R (*)(P...)> : parameters<P...> {};
template <class R, class... P>
struct signature<R (*)(P...) noexcept> : parameters<P...> {};
template <class R, class C, class... P>
struct signature<R (C::*)(P...) const> : parameters<P...> {};
template <class R, class C, class... P>
struct signature<R (C::*)(P...)> : parameters<P...> {};

template <class T>
struct is_state : std::is_same<std::remove_cvref_t<T>, commands::AppState> {};

template <bool TakesState, class... A, class F>
CommandEntry typed_entry(std::string_view name, Runs runs, std::array<std::string_view, sizeof...(A)> keys, F handler,
                         std::type_identity<std::tuple<A...>>) {
    static_assert(!(is_state<A>::value || ...), "the application state is the handler's last parameter");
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
                auto call = [&] {
                    if constexpr (TakesState) {
                        return std::invoke(handler, std::move(values)..., state);
                    } else {
                        return std::invoke(handler, std::move(values)...);
                    }
                };
                if constexpr (std::is_void_v<decltype(call())>) {
                    call();
                    return Answer{true, "null"};
                } else {
                    return answer_of(call());
                }
            },
            std::move(*decoded));
    };
    return entry;
}

template <std::size_t K, class F>
CommandEntry make_entry(std::string_view name, Runs runs, std::array<std::string_view, K> keys, F handler) {
    using Signature = signature<std::decay_t<F>>;
    using Decoded = typename Signature::decoded;
    static_assert(K == std::tuple_size_v<Decoded>, "one key per argument of the handler");
    return typed_entry<Signature::takes_state>(name, runs, keys, std::move(handler), std::type_identity<Decoded>{});
}

template <std::size_t K>
std::array<std::string_view, K> key_array(const std::string_view (&keys)[K]) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, K>{keys[I]...};
    }(std::make_index_sequence<K>{});
}

}  // namespace detail

// The key list of a command without arguments: `{}`.
struct NoKeys {};

// sync_command(name, keys, handler), async_command(...) and blocking_command(...):
// the entry of a command that runs on the caller's thread, as a task of the runtime,
// or as a task of its blocking pool. ordered_command(lane, name, keys, handler): as
// a task of the runtime that runs after every earlier call of the same lane has
// ended, one at a time (the lanes run beside each other).
template <Runs R>
struct CommandMaker {
    template <std::size_t K, class F>
    CommandEntry operator()(std::string_view name, const std::string_view (&keys)[K], F handler) const {
        return detail::make_entry(name, R, detail::key_array(keys), std::move(handler));
    }
    template <class F>
    CommandEntry operator()(std::string_view name, NoKeys, F handler) const {
        return detail::make_entry(name, R, std::array<std::string_view, 0>{}, std::move(handler));
    }
};

struct OrderedMaker {
    template <std::size_t K, class F>
    CommandEntry operator()(std::string_view lane, std::string_view name, const std::string_view (&keys)[K],
                            F handler) const {
        return in_lane(lane, CommandMaker<Runs::ordered>{}(name, keys, std::move(handler)));
    }
    template <class F>
    CommandEntry operator()(std::string_view lane, std::string_view name, NoKeys, F handler) const {
        return in_lane(lane, CommandMaker<Runs::ordered>{}(name, NoKeys{}, std::move(handler)));
    }

private:
    static CommandEntry in_lane(std::string_view lane, CommandEntry entry) {
        entry.lane = lane;
        return entry;
    }
};

// joined_command(lane, name, {}, handler): an ordered command without arguments whose
// calls, while one is pending, share that one's answer (one chooser window however
// many presses).
struct JoinedMaker {
    template <class F>
    CommandEntry operator()(std::string_view lane, std::string_view name, NoKeys, F handler) const {
        CommandEntry entry = OrderedMaker{}(lane, name, NoKeys{}, std::move(handler));
        entry.joins = true;
        return entry;
    }
};

inline constexpr CommandMaker<Runs::sync> sync_command{};
inline constexpr CommandMaker<Runs::async> async_command{};
inline constexpr CommandMaker<Runs::blocking> blocking_command{};
inline constexpr OrderedMaker ordered_command{};
inline constexpr JoinedMaker joined_command{};

// The six group tables (each in its own file).
std::vector<CommandEntry> sources_commands();
std::vector<CommandEntry> preview_commands();
std::vector<CommandEntry> capture_commands();
std::vector<CommandEntry> library_commands();
std::vector<CommandEntry> system_commands();
std::vector<CommandEntry> telemetry_commands();

// Calls of the bridge's own data channel, beside the commands and not among
// them (never listed): a page recording's data handed over while it records,
// "recording:append".
std::vector<CommandEntry> channel_calls();

}  // namespace tarnivell::bridge
