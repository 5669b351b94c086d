// JSON codec figures: a settings-and-presets document as the state file holds
// it (20 presets of 4 profiles each), read from text and written pretty, and
// the settings reply and a preset argument as the bridge sees them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "contracts/records.hpp"
#include "json/json.hpp"

namespace {

using namespace tarnivell;
using namespace tarnivell::contracts;

struct Document {
    AppSettings settings;
    std::vector<WorkspacePreset> workspace_presets;
    friend bool operator==(const Document&, const Document&) = default;
};

// Takes an empty tag instead of a Document, so the field list is chosen by type alone and no
// object is needed. It has to stay in the namespace of Document, where argument-dependent lookup
// finds it through the template argument.
constexpr auto json_record(std::type_identity<Document>) {
    return json::record("Document",
                        json::with_default("settings", &Document::settings),
                        json::with_default("workspacePresets", &Document::workspace_presets));
}

// Every value derives from the two loop counters, so each run measures the same 80 profiles.
// Even-numbered presets get true for their flag and odd ones false.
std::vector<WorkspacePreset> presets() {
    std::vector<WorkspacePreset> list;
    for (int p = 0; p < 20; ++p) {
        WorkspacePreset preset{"preset-17000000000" + std::to_string(p),
                               "Bench preset " + std::to_string(p),
                               4,
                               1,
                               {},
                               p % 2 == 0,
                               {},
                               "2026-01-01T00:00:00.000Z",
                               "2026-01-02T00:00:00.000Z"};
        for (int s = 0; s < 4; ++s) {
            // The same id goes into the slot list and the profile, so each slot has its matching
            // profile: preset 3, slot 2 gives "rtsp:camera-3-2" in both.
            const std::string id = "rtsp:camera-" + std::to_string(p) + "-" + std::to_string(s);
            preset.slot_source_ids.push_back(id);
            // The quotation marks inside the camera name make the writer escape and the reader
            // unescape in every profile.
            preset.source_profiles.push_back({id,
                                              SourceType::rtsp,
                                              "Camera \"" + std::to_string(s) + "\"",
                                              "1920x1080",
                                              30u,
                                              "rtsp://192.168.1." + std::to_string(s) + ":554/stream",
                                              "admin"});
        }
        list.push_back(std::move(preset));
    }
    return list;
}

// Built once, on the first call; later calls return the same object, so the loops that call it
// don't pay for building presets again.
const Document& document() {
    static const Document doc{AppSettings::make_default(), presets()};
    return doc;
}

// The text is written before the loop, so only reading is timed.
void BM_ReadDocumentText(benchmark::State& state) {
    const std::string text = json::to_pretty(document());
    for (auto _ : state) {
        auto doc = json::from_text<Document>(text);
        benchmark::DoNotOptimize(doc);
    }
    // Iterations times the text's length, which the library turns into a rate over the measured
    // time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDocumentText);

void BM_WriteDocumentPretty(benchmark::State& state) {
    // Carries the length out of the loop, where each text is destroyed at the end of its
    // iteration.
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::to_pretty(document());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteDocumentPretty);

// Dereferencing the result relies on the reader accepting the writer's own output.
void BM_ReadAndWriteDocument(benchmark::State& state) {
    const std::string text = json::to_pretty(document());
    for (auto _ : state) {
        auto doc = json::from_text<Document>(text);
        std::string out = json::to_pretty(*doc);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ReadAndWriteDocument);

void BM_SettingsReplyCompact(benchmark::State& state) {
    const AppSettings settings = AppSettings::make_default();
    for (auto _ : state) {
        std::string text = json::to_compact(settings);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SettingsReplyCompact);

// The detour through compact text yields a plain JSON value before timing starts; the loop
// measures only its conversion into records.
void BM_ReadPresetListValue(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(json::to_compact(document().workspace_presets));
    for (auto _ : state) {
        auto list = json::from_value<std::vector<WorkspacePreset>>(value);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ReadPresetListValue);

// Stops at the generic value, with no records filled. The input is compact, so its byte rate isn't
// directly comparable with that of the pretty text.
void BM_ParseToValue(benchmark::State& state) {
    const std::string text = json::to_compact(document());
    for (auto _ : state) {
        auto value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseToValue);

}  // namespace

BENCHMARK_MAIN();
