#include "contracts/record_list.hpp"

#include <tuple>

#include "contracts/records.hpp"
#include "json/kinds.hpp"

namespace tarnivell::contracts {

namespace {

// Each record type once, header by header in declaration order. The headless
// runner's test finds every json_record of contracts/ in the sources and
// fails on one missing here.
using Listed = std::tuple<AppError, SnapshotOptions, BrowserSnapshotCapture, SnapshotResult, RecordingOptions,
                          RecordingHandle, BrowserRecordingCapture, RecordingResult, AuthCredentials, RtspHistoryEntry,
                          WorkspacePresetSourceProfile, WorkspacePreset, MediaItem, MediaFileInfo, MediaThumbnail,
                          MediaDirectoryState, ShortcutBindings, RecordingAutomationSettings, AppSettings,
                          AppSettingsPatch, SourceInfo, SourceSession, SourceEventPayload, StreamProfile, Capabilities,
                          PreviewOptions, PreviewHandle, OnvifDiscoveryDevice, FeedbackSubmission, FeedbackSubmitResult,
                          AnalyticsRuntimeState, AnalyticsLaunchState, DiagnosticExportResult>;

template <class... R>
nlohmann::ordered_json describe_all(std::tuple<R...>*) {
    return nlohmann::ordered_json::array({json::describe_record<R>()...});
}

}  // namespace

nlohmann::ordered_json list_records() {
    return {{"records", describe_all(static_cast<Listed*>(nullptr))}};
}

}  // namespace tarnivell::contracts
