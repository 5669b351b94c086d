// Dispatch round trip of a get_app_settings-sized call: the request value as
// the shell delivers it, through dispatch, to the compact JSON answer.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bridge/dispatch.hpp"
#include "commands/app_state.hpp"
#include "contracts/settings.hpp"
#include "json/json.hpp"

using namespace tarnivell;

namespace {

// The benchmarks' home, removed when the program ends.
std::string& bench_home() {
    static std::string home;
    return home;
}

commands::AppState& state() {
    static commands::AppState* s = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnivell-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        bench_home() = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_home(), ec);
        });
        ::setenv("HOME", pattern.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
        return new commands::AppState();
    }();
    return *s;
}

bridge::Invoke make_call(std::string& answer) {
    bridge::Invoke call{"get_app_settings", nlohmann::json::object(), {}};
    call.responder.resolve = [&answer](std::string json) { answer = std::move(json); };
    call.responder.reject = [&answer](std::string json) { answer = std::move(json); };
    return call;
}

// The bridge mechanism alone, with a handler that answers the default settings.
void BM_DispatchSettingsSized(benchmark::State& st) {
    static const std::vector<bridge::CommandEntry> table = {bridge::sync_command(
        "get_app_settings", {}, [](commands::AppState&) { return contracts::AppSettings::make_default(); })};
    std::string answer;
    for (auto _ : st) {
        bool found = bridge::dispatch_in(table, state(), make_call(answer));
        benchmark::DoNotOptimize(found);
    }
    st.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_DispatchSettingsSized);

// The registered command, through the storage lock.
void BM_DispatchGetAppSettings(benchmark::State& st) {
    std::string answer;
    if (!bridge::dispatch_command(state(), make_call(answer))) {
        st.SkipWithError("get_app_settings is not registered");
        return;
    }
    for (auto _ : st) {
        bool found = bridge::dispatch_command(state(), make_call(answer));
        benchmark::DoNotOptimize(found);
    }
    st.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_DispatchGetAppSettings);

// A rejected call: decoding stops at the first argument.
void BM_DispatchRejected(benchmark::State& st) {
    static const std::vector<bridge::CommandEntry> table = {
        bridge::sync_command("set_mirror", {"sessionId", "enabled"}, [](std::string, bool, commands::AppState&) {})};
    const nlohmann::json args = {{"sessionId", "uvc-1"}, {"enabled", "yes"}};
    std::string answer;
    for (auto _ : st) {
        bridge::Invoke call{"set_mirror", args, {}};
        call.responder.reject = [&answer](std::string json) { answer = std::move(json); };
        bool found = bridge::dispatch_in(table, state(), std::move(call));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_DispatchRejected);

}  // namespace

BENCHMARK_MAIN();
