#pragma once

#include "camera/camera_service.hpp"
#include "diagnostics/package.hpp"

namespace tarnivell::diagnostics {

// Lists the local cameras and probes each of them and each saved RTSP source
// (`inputs.rtsp_history`, gathered before), into `inputs.inventory` and
// `inputs.probes`. The camera lock is taken for each open, resolve and close and
// let go across every listing and probe.
void probe_sources(camera::LockedCameraService& cameras, PackageInputs& inputs);

}  // namespace tarnivell::diagnostics
