#include "app/life.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "bridge/dispatch.hpp"
#include "commands/capture.hpp"
#include "commands/tracking.hpp"
#include "platform/app_folders.hpp"
#include "util/log.hpp"

namespace tarnivell::app {

int live(const FrontEnd& front) {
    startup_mark("main");
    prepare_process();
    if (front.prepare) front.prepare();
    load_dotenv();
    startup_mark("dotenv");
    // One process per data folder, decided before anything of it is read or written.
    if (auto lock = lock_data_folder(platform::app_folders_from_environment().application_support); lock) {
        (void)lock->release();  // held until the process ends
    } else if (lock.error().held_by_another) {
        std::fputs((lock.error().message + "\n").c_str(), stderr);
        std::fflush(stderr);
        if (front.refused) front.refused(lock.error());
        return 1;
    } else {
        // A folder that cannot take the lock file cannot take the state file either:
        // the app runs as it did, saying why its saves fail.
        log::write(fmt::format("[startup] data folder not locked {}", log::kv("error", lock.error().message)));
    }
    // Owned for the life of the process and never dropped: runtime tasks and the source
    // monitor may reach the state until the process ends.
    static AppStateBuilder services;
    const auto status = front.run(services);

    // The recording's data the core took before the front end ended is written first: a
    // slow machine may still hold pieces (and a stop) in the recording's lane, and the
    // recordings an earlier run left may still be being stored there; the recorder would
    // otherwise end the recording without them, or without any.
    if (!bridge::settle_lane("recording", std::chrono::seconds(60))) {
        log::write(
            fmt::format("[{}] recording calls still running at exit, stopping the recorder all the same", front.name));
    }
    // Recordings still running are finished and stored, relay children reaped.
    commands::stop_capture_at_exit(services.get());
    if (front.capture_stopped) front.capture_stopped();
    commands::await_usage_events_at_exit(services.get());
    if (!status) run_failed(status.error());
    std::fflush(stdout);
    std::fflush(stderr);
    // No step runs at the end: worker threads may still hold the state.
    std::_Exit(*status);
}

}  // namespace tarnivell::app
