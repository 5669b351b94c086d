// The desktop entry point: start-up, then the Qt shell's event loop.
#include <cstdio>
#include <utility>

#include "shell/application_context.hpp"
#include "shell/qt/desktop_shell.hpp"

int main(int argc, char** argv) {
    auto context = tarnivell::shell::build_application_context();
    if (!context) {
        std::fprintf(stderr, "the generated application context failed while being created: %s\n",
                     context.error().message.c_str());
        return 101;
    }
    // Until the command layer is wired in, every command is unknown.
    return tarnivell::shell::qt::run_desktop_shell(
        argc, argv, std::move(*context), [](tarnivell::bridge::Invoke) { return false; }, {});
}
