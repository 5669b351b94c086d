#include "bridge/dispatch.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace tarnivell::bridge {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

namespace {

// An exception escaping a handler rejects its call instead of ending the process.
Answer internal_failure(std::string_view command, std::string_view what) {
    AppError error = AppError::make("INTERNAL_ERROR",
                                    what.empty() ? fmt::format("The command {} ended unexpectedly.", command)
                                                 : fmt::format("The command {} ended unexpectedly. {}", command, what),
                                    false);
    return Answer{false, json::to_compact(error)};
}

Answer run_entry(const CommandEntry& entry, commands::AppState& state, const Invoke& call) {
    try {
        CallArgs args;
        if (const auto* value = std::get_if<nlohmann::json>(&call.args)) {
            args.value = value;
        } else {
            args.bytes = true;
        }
        return entry.run(state, args);
    } catch (const std::exception& e) {
        log::write(
            fmt::format("[bridge] command failed {} {}", log::kv("command", entry.name), log::kv("error", e.what())));
        return internal_failure(entry.name, e.what());
    } catch (...) {
        log::write(fmt::format("[bridge] command failed {}", log::kv("command", entry.name)));
        return internal_failure(entry.name, "");
    }
}

void deliver(std::string_view command, const Responder& responder, std::string json, bool ok) {
    try {
        if (ok) {
            if (responder.resolve) responder.resolve(std::move(json));
        } else {
            if (responder.reject) responder.reject(std::move(json));
        }
    } catch (...) {
        // The shell's channel failed; nothing more can reach the caller.
        log::write(fmt::format("[bridge] answer not delivered {}", log::kv("command", command)));
    }
}

void execute(const CommandEntry& entry, commands::AppState& state, Invoke& call) {
    Answer answer = run_entry(entry, state, call);
    deliver(entry.name, call.responder, std::move(answer.json), answer.ok);
}

// The calls of a joining command that came while its earlier call was pending: they
// get that call's answer.
struct Joined {
    std::mutex mutex;
    std::map<const CommandEntry*, std::vector<Responder>> waiting;
};

Joined& joined() {
    static auto* all = new Joined;  // tasks may still answer at exit
    return *all;
}

// True when an earlier call is pending and this one now waits for its answer.
bool join_pending(const CommandEntry& entry, Invoke& call) {
    Joined& j = joined();
    std::lock_guard lock(j.mutex);
    auto [it, first] = j.waiting.try_emplace(&entry);
    if (first) return false;
    it->second.push_back(std::move(call.responder));
    return true;
}

// Ends the pending call of the entry: the calls that joined it, to be given its answer.
std::vector<Responder> take_joined(const CommandEntry& entry) {
    Joined& j = joined();
    std::lock_guard lock(j.mutex);
    auto it = j.waiting.find(&entry);
    if (it == j.waiting.end()) return {};
    std::vector<Responder> waiting = std::move(it->second);
    j.waiting.erase(it);
    return waiting;
}

void answer_all(const CommandEntry& entry, const Responder& first, Answer answer) {
    for (const auto& responder : take_joined(entry)) deliver(entry.name, responder, answer.json, answer.ok);
    deliver(entry.name, first, std::move(answer.json), answer.ok);
}

// One strand per lane, made at its first call and kept for the life of the process
// (tasks may still run on it at exit). Lanes run on the pool for blocking work: their
// calls write files and wait for tools and for the user.
util::Strand& lane_of(std::string_view lane) {
    static std::mutex mutex;
    static auto* lanes = new std::map<std::string, std::unique_ptr<util::Strand>, std::less<>>();
    std::lock_guard lock(mutex);
    auto it = lanes->find(lane);
    if (it == lanes->end())
        it = lanes
                 ->emplace(std::string(lane),
                           std::make_unique<util::Strand>(util::runtime(), util::Strand::Pool::blocking))
                 .first;
    return *it->second;
}

const std::vector<CommandEntry>& table() {
    static const std::vector<CommandEntry> all = [] {
        std::vector<CommandEntry> out;
        for (auto group : {sources_commands,
                           preview_commands,
                           capture_commands,
                           library_commands,
                           system_commands,
                           telemetry_commands}) {
            auto entries = group();
            for (auto& e : entries) out.push_back(std::move(e));
        }
        return out;
    }();
    return all;
}

const CommandEntry* find(std::span<const CommandEntry> entries, std::string_view name) {
    if (entries.data() == table().data()) {
        static const auto index = [] {
            std::unordered_map<std::string_view, const CommandEntry*> m;
            for (const auto& e : table()) m.emplace(e.name, &e);  // the first of a repeated name wins
            return m;
        }();
        auto it = index.find(name);
        return it == index.end() ? nullptr : it->second;
    }
    for (const auto& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

// A sync command holds the thread that delivers calls (in the window, the
// engine's browser thread) for as long as it runs. With
// TARNIVELL_LOG_SLOW_COMMANDS set, each one that took longer than this is logged.
constexpr auto kSlowSync = std::chrono::milliseconds(5);

void report_slow_sync(std::string_view command, std::chrono::steady_clock::duration took) {
    if (took <= kSlowSync) return;
    const char* enabled = std::getenv("TARNIVELL_LOG_SLOW_COMMANDS");
    if (enabled == nullptr || util::is_blank(enabled)) return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    log::write(fmt::format("[bridge] slow command on the calling thread {} ms={:.1f}",
                           log::kv("command", command),
                           static_cast<double>(micros) / 1000.0));
}

std::span<const CommandEntry> registered_commands() {
    return table();
}

bool settle_lane(std::string_view lane, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto settled = done->get_future();
    lane_of(lane).post([done] { done->set_value(); });
    return settled.wait_for(limit) == std::future_status::ready;
}

void post_to_lane(std::string_view lane, std::function<void()> task) {
    lane_of(lane).post([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            log::write(fmt::format("[bridge] a task of a lane failed {}", log::kv("error", e.what())));
        }
    });
}

bool dispatch_in(std::span<const CommandEntry> entries, commands::AppState& state, Invoke call) {
    const CommandEntry* entry = find(entries, call.command);
    if (entry == nullptr) return false;
    if (entry->runs == Runs::sync) {
        const auto started = std::chrono::steady_clock::now();
        execute(*entry, state, call);
        report_slow_sync(entry->name, std::chrono::steady_clock::now() - started);
        return true;
    }
    if (entry->joins && join_pending(*entry, call)) return true;
    // The task owns the call; nothing waits for it.
    auto owned = std::make_shared<Invoke>(std::move(call));
    try {
        auto task = [entry, &state, owned] {
            if (entry->joins) {
                answer_all(*entry, owned->responder, run_entry(*entry, state, *owned));
            } else {
                execute(*entry, state, *owned);
            }
        };
        if (entry->runs == Runs::blocking) {
            util::runtime().spawn_blocking(std::move(task));
        } else if (entry->runs == Runs::ordered) {
            lane_of(entry->lane).post(std::move(task));
        } else {
            util::runtime().spawn(std::move(task));
        }
    } catch (const std::exception& e) {
        Answer answer = internal_failure(entry->name, e.what());
        if (entry->joins) {
            answer_all(*entry, owned->responder, std::move(answer));  // with the calls that joined it
        } else {
            deliver(entry->name, owned->responder, std::move(answer.json), false);
        }
    }
    return true;
}

namespace {
// The calls of the data channel (a recording's pieces), which no command table lists.
const std::vector<CommandEntry>& channel() {
    static const std::vector<CommandEntry> calls = channel_calls();
    return calls;
}
}  // namespace

bool dispatch_command(commands::AppState& state, Invoke call) {
    if (find(table(), call.command) == nullptr && find(channel(), call.command) != nullptr)
        return dispatch_in(channel(), state, std::move(call));
    return dispatch_in(table(), state, std::move(call));
}

bool is_registered(std::string_view command) {
    return find(table(), command) != nullptr || find(channel(), command) != nullptr;
}

}  // namespace tarnivell::bridge
