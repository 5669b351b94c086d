/*
 * Collects what a diagnostic package needs from the running application and hands it to
 * write_package. A single PackageInputs is filled in stages: storage first, then camera probes,
 * then the feedback setting. The order matters because the RTSP probes walk the history that the
 * storage stage copied. Failed probes become entries in the package and do not end the export, so
 * the returned Result is that of the writing step.
 */
#include "diagnostics/export.hpp"

#include <filesystem>

#include "camera/capabilities.hpp"
#include "commands/app_state.hpp"
#include "diagnostics/package.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tarnivell::diagnostics {
namespace {

constexpr std::size_t kRecentMediaInPackage = 20;

// Copies everything under one lock, so the settings, media and history describe the same moment
// and later stages need no access to storage.
void gather_storage(commands::AppState& state, PackageInputs& in) {
    auto storage = state.storage.lock();
    in.settings = storage->state.settings;
    in.media_state = storage->media_directory_state();
    auto& recent = storage->state.recent_media;
    // The pruning edits the live list in place. Comparing sizes shows whether entries went, so an
    // unchanged list costs no save.
    const auto before = recent.size();
    storage::retain_existing_media(recent);
    if (recent.size() != before) storage->save_or_log();
    // Takes entries from the front and stops at the shorter length: 35 entries give 20, and 7 give
    // 7.
    in.recent_media.assign(
        recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(std::min(recent.size(), kRecentMediaInPackage)));
    in.rtsp_history = storage->state.rtsp_history;
    in.support_folder = std::filesystem::path(storage->state_path).parent_path();
    // A state path without a directory part has an empty parent, which here means the working
    // directory.
    if (in.support_folder.empty()) in.support_folder = ".";
}

// The camera lock is taken for each step and let go before each listing and probe: a
// saved camera that never answers holds its probe for the whole time-out, and the
// window's close_source, other sources' opens and the previews take that lock too.
void probe_sources(commands::AppState& state, PackageInputs& in) {
    using contracts::SourceType;
    // The guard is a temporary that ends with this statement, so the discovery below runs unlocked
    // on the handle kept here.
    const auto backend = state.camera.lock()->shared_backend();
    auto listed = camera::discover_uvc_sources(*backend);
    if (listed) {
        in.inventory = *listed;
        for (const auto& source : in.inventory) {
            auto caps = camera::get_capabilities_for_source(state.camera, source.id);
            in.probes.push_back(caps ? CapabilityProbeSnapshot::success(source.id, source.type, *caps)
                                     : CapabilityProbeSnapshot::failure(source.id, source.type, caps.error().code));
        }
    } else {
        // A failed listing is recorded as one uvc probe, so it counts as one source in the totals.
        in.probes.push_back(CapabilityProbeSnapshot::failure("uvc:list", SourceType::uvc, listed.error().code));
    }

    for (const auto& entry : in.rtsp_history) {
        auto session =
            state.camera.lock()->open_rtsp_source(entry.url, entry.auth, entry.source_id, entry.display_name);
        // No session exists after a failed open, so the loop moves on without a close.
        if (!session) {
            in.probes.push_back(
                CapabilityProbeSnapshot::failure(entry.source_id, SourceType::rtsp, session.error().code));
            continue;
        }
        auto caps = camera::get_capabilities(state.camera, session->session_id);
        // The probe's own session: the package does not depend on how its close went.
        (void)state.camera.lock()->close_source(session->session_id);
        in.probes.push_back(
            caps ? CapabilityProbeSnapshot::success(entry.source_id, SourceType::rtsp, *caps)
                 : CapabilityProbeSnapshot::failure(entry.source_id, SourceType::rtsp, caps.error().code));
    }
}

}  // namespace

Result<contracts::DiagnosticExportResult> export_diagnostic_package_impl(commands::AppState& state) {
    PackageInputs in;
    in.exported_at = util::now_millis_string();
    gather_storage(state, in);
    probe_sources(state, in);
    {
        // The block ends this lock before the package is written to disk.
        auto feedback = state.feedback.lock();
        const auto& endpoint = feedback->endpoint();
        // A blank endpoint counts as not configured, and only this yes or no enters the package,
        // not the endpoint text.
        in.remote_feedback_endpoint_configured = endpoint.has_value() && !util::is_blank(*endpoint);
    }
    return write_package(in);
}

}  // namespace tarnivell::diagnostics
