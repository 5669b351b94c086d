#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/app_error.hpp"
#include "contracts/history.hpp"
#include "contracts/media.hpp"
#include "contracts/settings.hpp"
#include "contracts/source.hpp"
#include "contracts/telemetry.hpp"

// The diagnostic package: a redacted inventory of the installation written
// as one JSON document. Gathering (under the service locks) is separate from
// building and writing it, which need no lock.
namespace tarnivell::diagnostics {

struct CapabilityProbeSnapshot {
    std::string source_id;
    std::string source_type;  // "uvc" or "rtsp"
    std::string status;       // "ok" or "failed"
    std::optional<std::string> error_code;
    std::size_t resolution_count = 0;
    std::size_t fps_option_count = 0;
    std::optional<std::string> original_preview_resolution;
    std::optional<std::uint32_t> original_preview_fps;

    static CapabilityProbeSnapshot success(std::string source_id, contracts::SourceType type,
                                           const contracts::Capabilities& capabilities);
    static CapabilityProbeSnapshot failure(std::string source_id, contracts::SourceType type, std::string error_code);
};

struct CompatibilityReportSummary {
    std::string summary;
    std::size_t total_sources = 0;
    std::size_t successful_probes = 0;
    std::size_t failed_probes = 0;
    std::map<std::string, std::size_t> source_type_breakdown;
    std::vector<std::string> failure_codes;
};

CompatibilityReportSummary summarize_probes(const std::vector<CapabilityProbeSnapshot>& probes);

struct FeedbackQueueSummary {
    bool exists = false;
    std::size_t entry_count = 0;
    std::optional<std::string> read_error;
    std::vector<nlohmann::json> recent_entries;  // at most 20, oldest first
};

// What the package keeps of one parsed queue line (never the message text,
// the contact value or the anonymous id).
nlohmann::json summarize_queue_entry(const nlohmann::json& line);
FeedbackQueueSummary summarize_feedback_queue(const std::filesystem::path& file);

// Everything gathered under the locks.
struct PackageInputs {
    std::string exported_at;  // epoch milliseconds as text
    contracts::AppSettings settings;
    contracts::MediaDirectoryState media_state;
    std::vector<contracts::MediaItem> recent_media;  // the first 20, newest first
    std::vector<contracts::RtspHistoryEntry> rtsp_history;
    std::filesystem::path support_folder;
    std::vector<contracts::SourceInfo> inventory;
    std::vector<CapabilityProbeSnapshot> probes;
    bool remote_feedback_endpoint_configured = false;
};

inline constexpr const char* kStateFileName = "storage-state.json";

// Reads the queue and the state file's facts and builds the document.
nlohmann::json build_package(const PackageInputs& inputs, const CompatibilityReportSummary& report);

// Builds the document and writes it to <active media folder>/Diagnostics
// under a temporary name, then renames it into place.
[[nodiscard]] Result<contracts::DiagnosticExportResult> write_package(const PackageInputs& inputs);

}  // namespace tarnivell::diagnostics
