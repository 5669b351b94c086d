// The thread that delivers calls while the gallery loads: the page asks for
// the details and the thumbnail of its 10 tiles and then for something small
// (get_app_settings); how long until that small call is answered. The bench's
// main thread plays the window's GUI thread, dispatching as the bridge object
// does. "ours" runs the registered table; "as sync" the same table with the
// two gallery commands run on the calling thread, as they were before;
// the reference is the small call alone.
//
// ./build/bench_engine_thread [rounds] [warm-up rounds] (default 9 and 1)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"
#include "platform/media_tools.hpp"
#include "platform/process.hpp"
#include "ratio.hpp"

using namespace tarnivell;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the answers of a burst; tells when the small call's answer came.
struct Burst {
    std::mutex mutex;
    std::condition_variable cv;
    int left = 0;
    Clock::time_point small_answered{};
};

bridge::Invoke invoke(const std::shared_ptr<Burst>& burst, std::string command, nlohmann::json args, bool small) {
    auto done = [burst, small](std::string) {
        std::lock_guard lock(burst->mutex);
        if (small) burst->small_answered = Clock::now();
        --burst->left;
        burst->cv.notify_all();
    };
    return bridge::Invoke{std::move(command), std::move(args), {done, done}};
}

// Milliseconds from the first call of the burst to the small call's answer;
// returns once every call is answered.
double small_call_latency(std::span<const bridge::CommandEntry> table, commands::AppState& state,
                          const std::vector<std::string>& tiles) {
    auto burst = std::make_shared<Burst>();
    burst->left = static_cast<int>(tiles.size()) * 2 + 1;
    const auto start = Clock::now();
    for (const auto& tile : tiles) {
        bridge::dispatch_in(table, state, invoke(burst, "get_media_thumbnail", {{"path", tile}}, false));
        bridge::dispatch_in(table, state, invoke(burst, "get_media_file_info", {{"path", tile}}, false));
    }
    bridge::dispatch_in(table, state, invoke(burst, "get_app_settings", nlohmann::json::object(), true));
    std::unique_lock lock(burst->mutex);
    burst->cv.wait(lock, [&] { return burst->left == 0; });
    return std::chrono::duration<double, std::milli>(burst->small_answered - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int warm_ups = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;
    std::string home = (std::filesystem::temp_directory_path() / "tarnivell-bench-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    const std::filesystem::path folder = std::filesystem::path(home) / "Pictures" / "Tarnivell" / "Bench Cam";
    std::filesystem::create_directories(folder);

    // Ten snapshots as the camera takes them: 1280x720 JPEG and PNG.
    std::vector<std::string> tiles;
    for (int i = 0; i < 10; ++i) {
        const std::string tile =
            (folder / ("2603141015" + std::to_string(10 + i) + (i % 2 ? ".png" : ".jpg"))).string();
        auto made = platform::run(platform::ffmpeg_command(
            "ffmpeg", {"-f", "lavfi", "-i", "testsrc2=size=1280x720", "-frames:v", "1", tile}));
        if (!made || !made->success()) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", tile.c_str());
            return 1;
        }
        tiles.push_back(tile);
    }

    auto* state = new commands::AppState();  // lives on: tasks may still reach it
    const std::span<const bridge::CommandEntry> registered = bridge::registered_commands();
    std::vector<bridge::CommandEntry> as_sync(registered.begin(), registered.end());
    for (auto& entry : as_sync) {
        if (entry.name == "get_media_file_info" || entry.name == "get_media_thumbnail") entry.runs = bridge::Runs::sync;
    }

    bench::RatioTable table("engine thread: gallery of 10 tiles, then get_app_settings");
    const std::vector<std::string> none;
    std::vector<double> alone_us;
    for (int round = 1 - warm_ups; round <= rounds; ++round) {
        const double ours = small_call_latency(registered, *state, tiles);
        const double before = small_call_latency(as_sync, *state, tiles);
        const double alone = small_call_latency(registered, *state, none);
        if (round < 1) continue;  // warm-up
        alone_us.push_back(alone * 1000.0);
        table.add("small call answered, gallery calls off the thread", ours, alone);
        table.add("small call answered, gallery calls as sync (before)", before, alone);
    }
    table.print();
    // The reference is a few microseconds, below the table's resolution.
    const bench::Range r = bench::range_of(alone_us);
    std::printf("  reference alone: %.1f us (%.1f-%.1f)\n", r.median, r.low, r.high);
    std::fflush(stdout);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::_Exit(0);
}
