#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command_table.hpp"
#include "bridge/invoke.hpp"

namespace tarnivell::commands {
struct AppState;
}

namespace tarnivell::bridge {

// The handler of every named call. False: the name is unknown and the call is
// released unanswered (the shell then rejects it with not_found_text()). True:
// the call is answered exactly once, before returning for a sync command, later
// from a task on the runtime for an async one.
bool dispatch_command(commands::AppState& state, Invoke call);

// The shell's rejection text for an unknown command.
std::string not_found_text(std::string_view command);

// Every registered command, in table order.
std::span<const CommandEntry> registered_commands();

// Whether dispatch_command knows the call: a command of the table or a call of the
// data channel (recording:append).
bool is_registered(std::string_view command);

// Waits until every call an ordered lane was given so far has run (its answer sent), at
// most `limit`; false when some still had not. At exit, before the services stop: a call
// the core took is done, not dropped (a recording's last pieces of data).
bool settle_lane(std::string_view lane, std::chrono::milliseconds limit);

// Runs `task` on the lane after every call it was given so far: work of the core
// that must not overlap the lane's commands (storing recordings).
void post_to_lane(std::string_view lane, std::function<void()> task);

// dispatch_command over another table (the registered one is used above).
bool dispatch_in(std::span<const CommandEntry> table, commands::AppState& state, Invoke call);

// Logs a sync command that held the calling thread longer than 5 ms, when
// TARNIVELL_LOG_SLOW_COMMANDS is set; dispatch calls it with the time each took.
void report_slow_sync(std::string_view command, std::chrono::steady_clock::duration took);

}  // namespace tarnivell::bridge
