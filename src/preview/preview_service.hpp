#pragma once

namespace tarnivell::preview {

// Placeholder until the service lands; the owning module replaces this file.
class PreviewService {
public:
    static PreviewService make_default() { return PreviewService{}; }
};

}  // namespace tarnivell::preview
