#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/instance_lock.hpp"
#include "app/startup.hpp"

// The application's life from its first step to its last, written once for both
// front ends: the window and the headless runner. A front end supplies only what
// differs (its own set-up, what it shows for a second start, its run with the
// services) and gets the same start and the same exit.
namespace tarnivell::app {

struct FrontEnd {
    // The tag of the life's own log lines: "shell" for the window, "ipc" for the runner.
    std::string_view name;
    // After the process set-up, before `.env` is read (the runner's quit signals).
    std::function<void()> prepare;
    // Another process holds the data folder; its message is already on standard error.
    std::function<void(const LockRefused&)> refused;
    // The front end's own part, with the services' builder (not yet started: the front
    // end starts it when it can, or waits for it). The exit status, or why the shell failed.
    std::function<std::expected<int, std::string>(AppStateBuilder&)> run;
    // After the recordings still running were stored, before the usage events are
    // awaited: what the front end still has to write out.
    std::function<void()> capture_stopped;
};

// Sets up the process, reads `.env`, takes the data folder's lock (a refusal returns 1),
// runs the front end, then stores what records and ends the process without static
// destruction: worker threads may still hold the state. A failed run is fatal (101).
int live(const FrontEnd& front);

}  // namespace tarnivell::app
