#pragma once

namespace tarnivell::camera {

// Placeholder until the service lands; the owning module replaces this file.
class CameraService {
public:
    static CameraService make_default() { return CameraService{}; }
};

}  // namespace tarnivell::camera
