#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "storage/storage_service.hpp"

namespace tarnivell::test {

// An in-memory credential store whose calls can be made to fail.
class FakeCredentialStore : public platform::CredentialStore {
public:
    // Public so that tests can seed and inspect it directly, whatever the failure flags say and
    // without adding to calls.
    std::map<std::string, std::string> items;
    bool fail_lookup = false;
    bool fail_everything = false;
    int calls = 0;

    // A missing account is a success holding an empty optional, while a failure means the answer
    // is unknown. The service needs the difference to avoid deleting a password it merely could
    // not read.
    Result<std::optional<std::string>> lookup(const std::string& account) override {
        ++calls;
        if (fail_lookup || fail_everything) return fail(codes::CAMERA_OPEN_FAILED, "locked");
        auto it = items.find(account);
        if (it == items.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Status store(const std::string& account, const std::string& password) override {
        ++calls;
        if (fail_everything) return fail(codes::CAMERA_OPEN_FAILED, "locked");
        items[account] = password;
        return {};
    }
    Status remove(const std::string& account) override {
        ++calls;
        if (fail_everything) return fail(codes::CAMERA_OPEN_FAILED, "locked");
        // Erasing an account that is not there does nothing and still reports success.
        items.erase(account);
        return {};
    }
    Result<std::vector<std::string>> accounts() override {
        ++calls;
        if (fail_everything) return fail(codes::CAMERA_OPEN_FAILED, "locked");
        std::vector<std::string> out;
        for (const auto& [k, v] : items) out.push_back(k);
        return out;
    }
};

// Records what the desktop was asked to do and answers as told.
class FakeDesktop : public platform::DesktopTools {
public:
    std::vector<std::string> calls;
    // Returned by every desktop call until a test replaces it.
    platform::ToolOutcome answer = platform::ToolOutcome::finished(true);

    platform::ToolOutcome open_file(const std::string& path) override { return record("open " + path); }
    platform::ToolOutcome reveal_file(const std::string& path) override { return record("reveal " + path); }
    platform::ToolOutcome choose_folder(const std::string& title, const std::string& language) override {
        // The language shows in the record only when one was given, as in "choose Title [en]".
        return record("choose " + title + (language.empty() ? "" : " [" + language + "]"));
    }
    platform::ToolOutcome open_camera_settings() override { return record("camera-settings"); }

private:
    platform::ToolOutcome record(std::string call) {
        // Recorded before the answer is given, so calls also lists requests that are answered with
        // a failure.
        calls.push_back(std::move(call));
        return answer;
    }
};

// A home folder with the service's folders in it, and a service built over
// it on demand (again for a "restart").
class StorageHome {
public:
    TempDir home;
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Copied into the service's dependencies by deps(), so a change here reaches only services
    // started afterwards.
    std::vector<std::string> ffmpeg_candidates = {"/usr/bin/ffmpeg"};

    std::string app_support() const { return home / ".local/share/Tarnivell"; }
    std::string state_file() const { return app_support() + "/storage-state.json"; }
    std::string media() const { return home / "Pictures/Tarnivell"; }

    storage::StorageDependencies deps() const {
        storage::StorageDependencies d;
        d.folders = platform::AppFolders{home.path(), app_support(), media()};
        d.credentials = credentials;
        d.desktop = desktop;
        d.ffmpeg_candidates = ffmpeg_candidates;
        return d;
    }
    std::unique_ptr<storage::StorageService> start() const { return std::make_unique<storage::StorageService>(deps()); }
    std::string state_text() const { return file_text(state_file()); }
};

}  // namespace tarnivell::test
