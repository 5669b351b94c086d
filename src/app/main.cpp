// The desktop entry point: the application's life with the Qt shell's event loop as
// its front end.
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/life.hpp"
#include "app/startup.hpp"
#include "bridge/dispatch.hpp"
#include "shell/application_context.hpp"
#include "shell/qt/desktop_shell.hpp"
#include "source_monitor/source_monitor.hpp"

using namespace tarnivell;

int main(int argc, char** argv) {
    app::FrontEnd window;
    window.name = "shell";
    window.refused = [&](const app::LockRefused& refusal) {
        shell::qt::show_start_refusal(argc, argv, refusal.message, refusal.ok_label);
    };
    window.run = [&](app::AppStateBuilder& services) -> std::expected<int, std::string> {
        // The services are built beside the web engine's start: on a thread of
        // their own, begun once the engine has set up its profile (the one time it
        // writes the environment that the services read). The first command waits
        // for them. A context that cannot be built still ends start-up only after
        // the services exist, with the state file read and written again.
        shell::ApplicationContext context = app::build_context_on_big_stack(
            [] {
                auto built = shell::build_application_context();
                if (!built) throw std::runtime_error(built.error().message);
                return std::move(*built);
            },
            [&] { services.get(); });
        app::startup_mark("application context");

        // The window's thread never waits for the services: a call that comes before they
        // are built (the page's start-up reads) is answered once they are, in its order, and
        // the build may take a while (it stores the recordings an earlier run left).
        auto dispatch = [&services](bridge::Invoke call) {
            if (!bridge::is_registered(call.command)) return false;
            services.when_ready([call = std::move(call)](commands::AppState& state) mutable {
                bridge::dispatch_command(state, std::move(call));
            });
            return true;
        };
        auto setup = [&services](std::shared_ptr<shell::EventSink> sink) {
            services.when_ready([sink](commands::AppState& state) { state.events.attach(sink); });
            source_monitor::start_source_monitor(std::move(sink));
        };
        auto status = shell::qt::run_desktop_shell(
            argc, argv, std::move(context), std::move(dispatch), std::move(setup), [&services] { services.start(); });
        if (!status) return std::unexpected(status.error().message);
        return *status;
    };
    return app::live(window);
}
