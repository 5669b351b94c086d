#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"
#include "contracts/source.hpp"

namespace tarnivell::commands {

struct AppState;

// The source commands: each takes the camera lock for its one call (discovery takes none).
[[nodiscard]] Result<std::vector<contracts::SourceInfo>> list_sources(AppState& state);
[[nodiscard]] Result<contracts::SourceSession> open_uvc_source(const std::string& source_id, AppState& state);
[[nodiscard]] Result<contracts::SourceSession> open_rtsp_source(const std::string& url,
                                                                const std::optional<contracts::AuthCredentials>& auth,
                                                                const std::optional<std::string>& source_id,
                                                                const std::optional<std::string>& display_name,
                                                                AppState& state);
[[nodiscard]] Status close_source(const std::string& session_id, AppState& state);
[[nodiscard]] Result<contracts::Capabilities> get_source_capabilities(const std::string& session_id, AppState& state);
[[nodiscard]] Result<contracts::Capabilities> get_source_capabilities_for_source(const std::string& source_id,
                                                                                 AppState& state);

// Runs the discovery on the runtime's pool for blocking work and waits for it.
[[nodiscard]] Result<std::vector<contracts::OnvifDiscoveryDevice>> discover_onvif_devices();

}  // namespace tarnivell::commands
