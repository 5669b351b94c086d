#pragma once

namespace tarnivell::recorder {

// Placeholder until the service lands; the owning module replaces this file.
class RecorderService {
public:
    static RecorderService make_default() { return RecorderService{}; }
};

}  // namespace tarnivell::recorder
