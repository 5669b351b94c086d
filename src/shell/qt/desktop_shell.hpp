#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/invoke.hpp"
#include "shell/application_context.hpp"
#include "shell/event_sink.hpp"

namespace tarnivell::shell::qt {

// Routes one named call from the page; false means the command is unknown and the
// call was released unanswered.
using Dispatch = std::function<bool(bridge::Invoke)>;

// Runs once on the GUI thread after window "main" exists; gets the sink through
// which core code pushes events to the page from any thread.
using SetupHook = std::function<void(std::shared_ptr<EventSink>)>;

// Registers the app scheme, creates the application and window "main" from the
// context, runs the setup hook and then the event loop until the application
// quits. `engine_started` runs once the web engine's profile exists and the
// desktop's colour scheme has been read, before the event loop. Returns the
// event loop's exit status, or why the shell could not run.
[[nodiscard]] Result<int> run_desktop_shell(int argc, char** argv, ApplicationContext context, Dispatch dispatch,
                                            SetupHook setup, const std::function<void()>& engine_started = {});

// Tells the user why the app does not start (a dialog, before any window
// exists) and returns once it is closed.
void show_start_refusal(int argc, char** argv, const std::string& message, const std::string& ok_label);

}  // namespace tarnivell::shell::qt
