#pragma once

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace tarnivell::test {

// The fake camera backend's script with one MJPEG camera, "Bench Scope" at index 0,
// written as cameras.json into `folder`; its path, for TARNIVELL_FAKE_CAMERAS.
inline std::filesystem::path write_bench_scope(const std::filesystem::path& folder, int width = 640, int height = 480) {
    const auto path = folder / "cameras.json";
    std::ofstream(path)
        << nlohmann::json{{"devices",
                           {{{"name", "Bench Scope"},
                             {"index", 0},
                             {"formats",
                              {{{"pixelFormat", "MJPEG"}, {"width", width}, {"height", height}, {"fps", {30}}}}}}}}}
               .dump();
    return path;
}

}  // namespace tarnivell::test
