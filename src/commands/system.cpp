#include "commands/system.hpp"

#include <fmt/format.h>

#include "commands/app_state.hpp"
#include "platform/desktop.hpp"
#include "storage/text_limits.hpp"
#include "util/log.hpp"

namespace tarnivell::commands {

contracts::AppSettings get_app_settings(AppState& state) {
    return state.storage.lock()->settings();
}

Result<contracts::AppSettings> update_app_settings(contracts::AppSettingsPatch patch, AppState& state) {
    if (auto fits = storage::check_text_lengths(patch); !fits) return std::unexpected(fits.error());
    return state.storage.lock()->update_app_settings(std::move(patch));
}

namespace {

using storage::StorageService;

// Changes one stored list under a single hold of the storage lock and answers
// the list as the change left it.
template <class List, class Param, class Arg>
List change_list(AppState& state, const List& (StorageService::*list)() const, void (StorageService::*change)(Param),
                 Arg&& arg) {
    auto storage = state.storage.lock();
    ((*storage).*change)(std::forward<Arg>(arg));
    return ((*storage).*list)();
}

// The credential store brought in line with the history, its calls made with the
// storage lock let go: a keyring that is slow or does not answer holds no other
// user of the lock. The history's commands share one lane, so one round runs at a time.
void settle_credentials(AppState& state) {
    storage::CredentialRound round = state.storage.lock()->credential_round();
    if (round.empty()) return;
    storage::run_credential_round(round);
    state.storage.lock()->commit_credential_round(round);
}

}  // namespace

std::vector<contracts::RtspHistoryEntry> list_rtsp_history(AppState& state) {
    return state.storage.lock()->rtsp_history();
}

Result<std::vector<contracts::RtspHistoryEntry>> upsert_rtsp_history(contracts::RtspHistoryEntry entry,
                                                                     AppState& state) {
    if (auto fits = storage::check_text_lengths(entry); !fits) return std::unexpected(fits.error());
    auto list =
        change_list(state, &StorageService::rtsp_history, &StorageService::upsert_rtsp_history, std::move(entry));
    settle_credentials(state);
    return list;
}

std::vector<contracts::RtspHistoryEntry> remove_rtsp_history(const std::string& source_id, AppState& state) {
    auto list = change_list(state, &StorageService::rtsp_history, &StorageService::remove_rtsp_history, source_id);
    settle_credentials(state);
    return list;
}

std::vector<contracts::WorkspacePreset> list_workspace_presets(AppState& state) {
    return state.storage.lock()->workspace_presets();
}

Result<std::vector<contracts::WorkspacePreset>> upsert_workspace_preset(contracts::WorkspacePreset preset,
                                                                        AppState& state) {
    if (auto fits = storage::check_text_lengths(preset); !fits) return std::unexpected(fits.error());
    return change_list(
        state, &StorageService::workspace_presets, &StorageService::upsert_workspace_preset, std::move(preset));
}

std::vector<contracts::WorkspacePreset> remove_workspace_preset(const std::string& preset_id, AppState& state) {
    return change_list(state, &StorageService::workspace_presets, &StorageService::remove_workspace_preset, preset_id);
}

Result<std::vector<contracts::WorkspacePreset>> replace_workspace_presets(
    std::vector<contracts::WorkspacePreset> presets, AppState& state) {
    for (const auto& preset : presets) {
        if (auto fits = storage::check_text_lengths(preset); !fits) return std::unexpected(fits.error());
    }
    return change_list(
        state, &StorageService::workspace_presets, &StorageService::replace_workspace_presets, std::move(presets));
}

contracts::AnalyticsLaunchState consume_analytics_launch_state(AppState& state) {
    return state.storage.lock()->consume_analytics_launch_state();
}

Status open_camera_settings(AppState& state) {
    // The tool runs with no lock held: it is watched for a moment.
    const platform::ToolOutcome outcome = state.desktop->open_camera_settings();
    if (outcome.start_error) {
        return fail(codes::CAMERA_PERMISSION_DENIED,
                    "Unable to open the system camera settings. " + *outcome.start_error);
    }
    if (!outcome.succeeded) {
        return fail(codes::CAMERA_PERMISSION_DENIED, "The system camera settings could not be opened automatically.");
    }
    return {};
}

void debug_log(const std::string& scope, const std::string& message) {
    // The page's text goes out unchanged; a message with line feeds spans lines.
    log::write(fmt::format("[frontend:{}] {}", scope, message));
}

}  // namespace tarnivell::commands
