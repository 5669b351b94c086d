#pragma once

namespace tarnivell::snapshot {

// Placeholder until the service lands; the owning module replaces this file.
class SnapshotService {
public:
    static SnapshotService make_default() { return SnapshotService{}; }
};

}  // namespace tarnivell::snapshot
