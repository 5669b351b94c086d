#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnivell::test {

// The whole content of a file, or "" when it cannot be read.
inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// A fresh private folder for one test (mkdtemp, mode 0700), made under the
// temporary folder unless another parent is given, and removed with
// everything in it afterwards.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tarnivell-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The path of an entry of the folder.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // Writes a file into the folder; returns its path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    // Replaces a file of the folder atomically, as an editor's save would.
    std::string replace(const std::string& name, std::string_view bytes) const {
        write(name + ".tmp", bytes);
        std::filesystem::rename(path_ / (name + ".tmp"), path_ / name);
        return (path_ / name).string();
    }
    // A shell script (the "#!/bin/sh" line and the body) the owner may run.
    std::string write_program(const std::string& name, std::string_view body) const {
        const std::string file = write(name, "#!/bin/sh\n" + std::string(body) + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }

private:
    std::filesystem::path path_;
};

inline void put_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// read_all() under the name the storage tests know it by.
inline std::string file_text(const std::string& path) {
    return read_all(path);
}

}  // namespace tarnivell::test
