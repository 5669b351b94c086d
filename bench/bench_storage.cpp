// Storage figures with full lists (10 recent media, 20 history entries, 20
// presets of 4 profiles): the settings patch and a preset upsert, each with
// its whole state-file write (temporary file, fsync, rename), and the
// recent-media listing with its 10 metadata checks. Runs in a private folder;
// the credential store is left out (its cost is the keyring's).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "storage/storage_service.hpp"

namespace {

using namespace tarnivell;
using namespace tarnivell::contracts;

// Each instance owns one temporary folder and a service that keeps its data there. Seeding happens
// in the constructor, so a benchmark that builds its home before the timing loop measures against
// full lists and leaves the set-up cost out of the figure.
class BenchHome {
public:
    BenchHome() {
        // mkdtemp overwrites the six X characters in place, so it gets the string's own buffer,
        // and tmpl holds the real folder name afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnivell-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = tmpl;
        storage::StorageDependencies deps;
        deps.folders = platform::AppFolders{root_, root_ / "data", root_ / "Pictures/Tarnivell"};
        service = std::make_unique<storage::StorageService>(std::move(deps));
        for (int i = 0; i < 10; ++i) {
            const std::string path = (root_ / ("m" + std::to_string(i) + ".jpg")).string();
            // The temporary stream is closed at the end of this statement, so the one-byte file is
            // already on disk when its path is added on the next line.
            std::ofstream(path) << "x";
            service->add_media(MediaItem{path, "image", "1773483330000", "Bench Cam", 1920u, 1080u, {}, {}});
        }
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(i);
            service->upsert_rtsp_history(RtspHistoryEntry{"rtsp:cam-" + n,
                                                          "Camera " + n,
                                                          "rtsp://192.168.1." + n + "/s",
                                                          AuthCredentials{std::string("admin"), std::nullopt},
                                                          "2026-03-14T10:15:30.000Z"});
            service->upsert_workspace_preset(preset(i));
        }
    }
    ~BenchHome() {
        // The service goes first, so it is destroyed while its folder still exists. The error_code
        // overload below then reports a failed removal without throwing out of the destructor.
        service.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The result depends on p alone, so the same number rebuilds the same preset. Static, because
    // both the constructor and the upsert benchmark call it.
    static WorkspacePreset preset(int p) {
        WorkspacePreset preset{"preset-" + std::to_string(p),
                               "Bench preset " + std::to_string(p),
                               4,
                               1,
                               {},
                               false,
                               {},
                               "2026-01-01T00:00:00.000Z",
                               "2026-01-02T00:00:00.000Z"};
        for (int s = 0; s < 4; ++s) {
            // One id goes into both lists, which keeps slot s and profile s matched. For p = 3 and
            // s = 2 it is rtsp:cam-3-2, distinct from the history ids such as rtsp:cam-3.
            const std::string id = "rtsp:cam-" + std::to_string(p) + "-" + std::to_string(s);
            preset.slot_source_ids.push_back(id);
            preset.source_profiles.push_back({id,
                                              SourceType::rtsp,
                                              "Camera " + std::to_string(s),
                                              "1920x1080",
                                              30u,
                                              "rtsp://192.168.1." + std::to_string(s) + "/s",
                                              "admin"});
        }
        return preset;
    }

    std::unique_ptr<storage::StorageService> service;

private:
    std::filesystem::path root_;
};

void BM_UpdateAppSettings(benchmark::State& st) {
    BenchHome home;
    bool dark = false;
    for (auto _ : st) {
        AppSettingsPatch patch;
        // The flag flips on each pass, so two patches in a row never carry the same appearance:
        // the first has " Dark ", the second "light".
        patch.appearance = (dark = !dark) ? " Dark " : "light";
        patch.max_recording_duration_sec = 30;
        benchmark::DoNotOptimize(home.service->update_app_settings(std::move(patch)));
    }
}
BENCHMARK(BM_UpdateAppSettings)->Unit(benchmark::kMillisecond);

void BM_UpsertWorkspacePreset(benchmark::State& st) {
    BenchHome home;
    int i = 0;
    for (auto _ : st) {
        // The modulo keeps the ids within preset-0 to preset-19, the ones the constructor stored,
        // so pass 21 sends preset-0 again and no new id appears.
        home.service->upsert_workspace_preset(BenchHome::preset(i++ % 20));
        benchmark::DoNotOptimize(home.service->workspace_presets().size());
    }
}
BENCHMARK(BM_UpsertWorkspacePreset)->Unit(benchmark::kMillisecond);

void BM_ListRecentMedia(benchmark::State& st) {
    BenchHome home;
    // The limit equals the ten items seeded by BenchHome.
    for (auto _ : st) benchmark::DoNotOptimize(home.service->list_recent_media(10));
}
BENCHMARK(BM_ListRecentMedia)->Unit(benchmark::kMicrosecond);

// The write alone, for comparison with the two changes above.
void BM_PersistState(benchmark::State& st) {
    BenchHome home;
    for (auto _ : st) benchmark::DoNotOptimize(home.service->persist_state());
}
BENCHMARK(BM_PersistState)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
