// The desktop entry point: start-up, then the Qt shell's event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "shell/application_context.hpp"
#include "shell/qt/desktop_shell.hpp"

#if __has_include("app/startup.hpp")
#include "app/startup.hpp"
#define TARNIVELL_HAVE_STARTUP 1
#endif

namespace {

using tarnivell::shell::ApplicationContext;

}  // namespace

int main(int argc, char** argv) {
#if TARNIVELL_HAVE_STARTUP
#error "wire the core start-up here"
#else
    auto context = tarnivell::shell::build_application_context();
    if (!context) {
        std::fprintf(stderr, "the generated application context failed while being created: %s\n",
                     context.error().message.c_str());
        return 101;
    }
    return tarnivell::shell::qt::run_desktop_shell(
        argc, argv, std::move(*context), [](tarnivell::bridge::Invoke) { return false; }, {});
#endif
}
