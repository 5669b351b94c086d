#pragma once

#include "contracts/app_error.hpp"
#include "contracts/telemetry.hpp"

namespace tarnivell::commands {
struct AppState;
}

namespace tarnivell::diagnostics {

// The whole export: gathers under the storage lock, then the camera lock (taken
// for each open, resolve and close, let go across every listing and probe), then
// the feedback lock, never two at once; builds and writes the package with no lock
// held.
[[nodiscard]] Result<contracts::DiagnosticExportResult> export_diagnostic_package_impl(commands::AppState& state);

}  // namespace tarnivell::diagnostics
