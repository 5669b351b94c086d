#pragma once

namespace tarnivell::storage {

// Placeholder until the service lands; the owning module replaces this file.
class StorageService {
public:
    static StorageService make_default() { return StorageService{}; }
};

}  // namespace tarnivell::storage
