// The desktop entry point: start-up, then the Qt shell's event loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/instance_lock.hpp"
#include "app/startup.hpp"
#include "bridge/dispatch.hpp"
#include "commands/capture.hpp"
#include "commands/tracking.hpp"
#include "platform/app_folders.hpp"
#include "shell/application_context.hpp"
#include "shell/qt/desktop_shell.hpp"
#include "util/log.hpp"

#include "source_monitor/source_monitor.hpp"

using namespace tarnivell;

int main(int argc, char** argv) {
    app::startup_mark("main");
    app::prepare_process();
    app::load_dotenv();
    app::startup_mark("dotenv");
    // One process per data folder, decided before anything of it is read or written.
    if (auto lock = app::lock_data_folder(platform::app_folders_from_environment().application_support); lock) {
        (void)lock->release();  // held until the process ends
    } else if (lock.error().held_by_another) {
        std::fputs((lock.error().message + "\n").c_str(), stderr);
        std::fflush(stderr);
        shell::qt::show_start_refusal(argc, argv, lock.error().message, lock.error().ok_label);
        return 1;
    } else {
        // A folder that cannot take the lock file cannot take the state file either:
        // the app runs as it did, saying why its saves fail.
        log::write(fmt::format("[startup] data folder not locked {}", log::kv("error", lock.error().message)));
    }
    // The services are built beside the web engine's start: on a thread of
    // their own, begun once the engine has set up its profile (the one time it
    // writes the environment that the services read). The first command waits
    // for them. A context that cannot be built still ends start-up only after
    // the services exist, with the state file read and written again.
    static app::AppStateBuilder services;

    shell::ApplicationContext context = app::build_context_on_big_stack(
        [] {
            auto built = shell::build_application_context();
            if (!built) throw std::runtime_error(built.error().message);
            return std::move(*built);
        },
        [] { services.get(); });
    app::startup_mark("application context");

    // The window's thread never waits for the services: a call that comes before they
    // are built (the page's start-up reads) is answered once they are, in its order, and
    // the build may take a while (it stores the recordings an earlier run left).
    auto dispatch = [](bridge::Invoke call) {
        if (!bridge::is_registered(call.command)) return false;
        services.when_ready([call = std::move(call)](commands::AppState& state) mutable {
            bridge::dispatch_command(state, std::move(call));
        });
        return true;
    };
    auto setup = [](std::shared_ptr<shell::EventSink> sink) {
        services.when_ready([sink](commands::AppState& state) { state.events.attach(sink); });
        source_monitor::start_source_monitor(std::move(sink));
    };
    auto status = shell::qt::run_desktop_shell(
        argc, argv, std::move(context), std::move(dispatch), std::move(setup), [] { services.start(); });
    // The recording's data the core took before the window ended is written first: a
    // slow machine may still hold pieces (and a stop) in the recording's lane, and the
    // recorder would otherwise end the recording without them, or without any.
    if (!bridge::settle_lane("recording", std::chrono::seconds(60))) {
        log::write("[shell] recording calls still running at exit, stopping the recorder all the same");
    }
    // Recordings still running are finished and stored, relay children reaped.
    commands::stop_capture_at_exit(services.get());
    commands::await_usage_events_at_exit(services.get());
    if (!status) app::run_failed(status.error().message);
    std::fflush(stdout);
    std::fflush(stderr);
    // No step runs at the end: worker threads may still hold the state.
    std::_Exit(*status);
}
