#include "bridge/dispatch.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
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

void execute(const CommandEntry& entry, commands::AppState& state, Invoke& call) {
    Answer answer;
    try {
        CallArgs args;
        if (const auto* value = std::get_if<nlohmann::json>(&call.args)) {
            args.value = value;
        } else {
            args.bytes = true;
        }
        answer = entry.run(state, args);
    } catch (const std::exception& e) {
        log::write(
            fmt::format("[bridge] command failed {} {}", log::kv("command", entry.name), log::kv("error", e.what())));
        answer = internal_failure(entry.name, e.what());
    } catch (...) {
        log::write(fmt::format("[bridge] command failed {}", log::kv("command", entry.name)));
        answer = internal_failure(entry.name, "");
    }
    try {
        if (answer.ok) {
            if (call.responder.resolve) call.responder.resolve(std::move(answer.json));
        } else {
            if (call.responder.reject) call.responder.reject(std::move(answer.json));
        }
    } catch (...) {
        // The shell's channel failed; nothing more can reach the caller.
        log::write(fmt::format("[bridge] answer not delivered {}", log::kv("command", entry.name)));
    }
}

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

std::span<const CommandEntry> registered_commands() {
    return table();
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
    // The task owns the call; nothing waits for it.
    auto owned = std::make_shared<Invoke>(std::move(call));
    try {
        auto task = [entry, &state, owned] { execute(*entry, state, *owned); };
        if (entry->runs == Runs::blocking) {
            util::runtime().spawn_blocking(std::move(task));
        } else if (entry->runs == Runs::ordered) {
            static util::Strand* ordered = new util::Strand(util::runtime());
            ordered->post(std::move(task));
        } else {
            util::runtime().spawn(std::move(task));
        }
    } catch (const std::exception& e) {
        Answer answer = internal_failure(entry->name, e.what());
        if (owned->responder.reject) owned->responder.reject(std::move(answer.json));
    }
    return true;
}

bool dispatch_command(commands::AppState& state, Invoke call) {
    static const std::vector<CommandEntry> channel = channel_calls();
    if (find(table(), call.command) == nullptr && find(channel, call.command) != nullptr)
        return dispatch_in(channel, state, std::move(call));
    return dispatch_in(table(), state, std::move(call));
}

}  // namespace tarnivell::bridge
