#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_state.hpp"

// Everything of start-up but the window: the process set-up, the `.env`
// search, the application state and the context thread.
namespace tarnivell::app {

// Ignores SIGPIPE for the whole process, so a write to a pipe or socket whose
// reader has gone fails with EPIPE instead of ending the application, and
// registers GIO's D-Bus types while no other thread runs. The entry points
// call it first.
void prepare_process();

// SIGTERM, SIGINT and SIGHUP become a request to quit, as a closed window is:
// the handler only writes the signal's number into a pipe, whose read end is
// returned for the event loop to watch (readable once such a signal came; -1
// when no pipe could be made, and the signals keep their default). Installed
// once; later calls return the same descriptor and install the handlers again
// (a library may have put its own in place meanwhile).
int install_quit_signals();
// The signal numbers waiting in the pipe, read without blocking; the last
// one, or 0 when none.
int take_quit_signal(int fd);

// Joins ".env" to the folder; when that names a regular file (following
// symbolic links) loads it without overriding variables already set, ignoring
// any error of the load. True exactly when such a file exists.
bool try_load_dotenv_from(const std::filesystem::path& folder);

// Where the `.env` search looks, injectable for tests.
struct DotenvSearch {
    std::optional<std::filesystem::path> current_dir;
    std::optional<std::filesystem::path> executable;
    std::function<bool(const std::filesystem::path&)> try_load = try_load_dotenv_from;
};

// The real process's current folder and executable path (each none when it
// cannot be determined).
DotenvSearch process_dotenv_search();

// The current folder and its ancestors up to the root, then (only when none
// of them held a `.env`) the executable's folder and its ancestors up to the
// root; the first folder whose probe says true ends the search and is returned.
std::optional<std::filesystem::path> search_dotenv(const DotenvSearch& search);

// search_dotenv(process_dotenv_search()); never fails, never writes a message.
void load_dotenv();

// The eight services, built in order into the application state.
std::unique_ptr<commands::AppState> build_app_state();

// With TARNIVELL_STARTUP_TRACE set, one log line per start-up step,
// "[startup] step=\"...\" ms=12.3 epoch_ms=...", the milliseconds counted from
// the first mark (the entry point's first step); otherwise nothing.
void startup_mark(std::string_view step);

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. A thread
// that cannot be created is fatal ("unable to create thread with 8MiB
// stack: ..."); an exception escaping `fn` is returned as its text.
std::optional<std::string> run_on_big_stack(std::function<void()> fn);

// Writes the one line about a failed context construction and exits with status 101.
[[noreturn]] void context_failed(std::string_view detail);

// Builds the application context on the 8 MiB thread; when that fails, runs
// `before_exit`, writes one line saying so to standard error and exits with
// status 101.
template <class F, class BeforeExit = void (*)()>
auto build_context_on_big_stack(F&& build, BeforeExit&& before_exit = [] {}) -> decltype(build()) {
    std::optional<decltype(build())> context;
    auto failure = run_on_big_stack([&] { context.emplace(build()); });
    if (failure || !context) {
        before_exit();
        context_failed(failure.value_or(""));
    }
    return std::move(*context);
}

// The application state built on a thread of its own, so that the window's
// web engine can start meanwhile. The services are built in their order all
// the same; whoever needs the state waits for it, or hands over what it would
// do with it (when_ready) and goes on.
class AppStateBuilder {
public:
    using Build = std::function<commands::AppState*()>;
    using Use = std::move_only_function<void(commands::AppState&)>;

    AppStateBuilder();
    // A builder whose state `build` makes (tests), instead of build_app_state().
    explicit AppStateBuilder(Build build);
    AppStateBuilder(const AppStateBuilder&) = delete;
    AppStateBuilder& operator=(const AppStateBuilder&) = delete;

    // Starts building, once; later calls do nothing.
    void start();
    // Starts building if nobody has, and waits for the state. It is owned
    // for the life of the process and never dropped: runtime tasks and the
    // source monitor may reach it until the process ends.
    commands::AppState& get();
    // Starts building if nobody has, and runs `use` with the state: at once on
    // the calling thread when the state is there and nothing handed over before
    // is still waiting, else on the building thread once the state is built,
    // after every use handed over before it, in their order. The caller never
    // waits for the build (the window's thread hands over its calls this way).
    void when_ready(Use use);

private:
    void built(commands::AppState* state);

    Build build_;
    std::once_flag started_;
    std::promise<commands::AppState*> promise_;
    std::shared_future<commands::AppState*> ready_;
    std::mutex waiting_mutex_;
    commands::AppState* open_ = nullptr;  // set once the uses handed over early have run
    std::vector<Use> waiting_;
};

// The shell's run operation returned an error: fatal, status 101.
[[noreturn]] void run_failed(std::string_view shell_error);

}  // namespace tarnivell::app
