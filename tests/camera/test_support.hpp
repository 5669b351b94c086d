#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnivell::test_support {

// A private folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnivell-camera-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, const std::string& bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    // Replaces the fake camera script atomically, as an editor's save would.
    std::string write_script(const nlohmann::json& script, const std::string& name = "cameras.json") const {
        write(name + ".tmp", script.dump());
        std::filesystem::rename(path_ / (name + ".tmp"), path_ / name);
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace tarnivell::test_support
