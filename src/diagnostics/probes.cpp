#include "diagnostics/probes.hpp"

#include "camera/capabilities.hpp"

namespace tarnivell::diagnostics {

// The camera lock is taken for each step and let go before each listing and probe: a
// saved camera that never answers holds its probe for the whole time-out, and the
// window's close_source, other sources' opens and the previews take that lock too.
void probe_sources(camera::LockedCameraService& cameras, PackageInputs& in) {
    using contracts::SourceType;
    const auto backend = cameras.lock()->shared_backend();
    auto listed = camera::discover_uvc_sources(*backend);
    if (listed) {
        in.inventory = *listed;
        for (const auto& source : in.inventory) {
            auto caps = camera::get_capabilities_for_source(cameras, source.id);
            in.probes.push_back(caps ? CapabilityProbeSnapshot::success(source.id, source.type, *caps)
                                     : CapabilityProbeSnapshot::failure(source.id, source.type, caps.error().code));
        }
    } else {
        in.probes.push_back(CapabilityProbeSnapshot::failure("uvc:list", SourceType::uvc, listed.error().code));
    }

    for (const auto& entry : in.rtsp_history) {
        auto session = cameras.lock()->open_rtsp_source(entry.url, entry.auth, entry.source_id, entry.display_name);
        if (!session) {
            in.probes.push_back(
                CapabilityProbeSnapshot::failure(entry.source_id, SourceType::rtsp, session.error().code));
            continue;
        }
        auto caps = camera::get_capabilities(cameras, session->session_id);
        // The probe's own session: the package does not depend on how its close went.
        (void)cameras.lock()->close_source(session->session_id);
        in.probes.push_back(
            caps ? CapabilityProbeSnapshot::success(entry.source_id, SourceType::rtsp, *caps)
                 : CapabilityProbeSnapshot::failure(entry.source_id, SourceType::rtsp, caps.error().code));
    }
}

}  // namespace tarnivell::diagnostics
