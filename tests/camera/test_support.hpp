#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"

namespace tarnivell::test_support {

// Replaces the fake camera script atomically, as an editor's save would.
inline std::string write_script(const test::TempDir& dir, const nlohmann::json& script,
                                const std::string& name = "cameras.json") {
    return dir.replace(name, script.dump());
}

}  // namespace tarnivell::test_support
