/*
 * Works out which resolutions and frame rates a source can be offered. For RTSP it runs ffprobe
 * and scales the measured size into tiers, falling back to default tiers when the probe yields
 * nothing usable. For a local camera it opens the device and collects its formats, and failures
 * there are returned as errors. Both paths list resolutions from largest to smallest and rates in
 * ascending order. The lookups at the end, by session or by source id, lead into these two paths;
 * those taking a `LockedCameraService` copy what they need and release the lock before probing.
 */
#include "camera/capabilities.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "camera/camera_errors.hpp"
#include "camera/preview_frames.hpp"
#include "json/json.hpp"
#include "platform/process.hpp"
#include "rtsp_error/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/text.hpp"

namespace tarnivell::camera {

namespace {

// ffprobe's answer, as far as it is read; other keys are ignored.
struct FfprobeStream {
    // Each field may be missing without spoiling the rest of the answer; `probe_rtsp_capabilities`
    // decides what it can do without. The rates are texts because ffprobe writes them as
    // fractions, such as "30000/1001".
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> avg_frame_rate;
    std::optional<std::string> r_frame_rate;
};

constexpr auto json_record(std::type_identity<FfprobeStream>) {
    using R = FfprobeStream;
    // These keys must match the names requested through `-show_entries` in the ffprobe command
    // below.
    return json::record("FfprobeStream",
                        json::optional("width", &R::width),
                        json::optional("height", &R::height),
                        json::optional("avg_frame_rate", &R::avg_frame_rate),
                        json::optional("r_frame_rate", &R::r_frame_rate));
}

struct FfprobeResponse {
    std::vector<FfprobeStream> streams;
};

constexpr auto json_record(std::type_identity<FfprobeResponse>) {
    return json::record("FfprobeResponse", json::required("streams", &FfprobeResponse::streams));
}

constexpr std::uint32_t kDefaultWidth = 1280;
constexpr std::uint32_t kDefaultHeight = 720;
// Also used when the stream's size was measured but neither of its rates could be read.
constexpr std::uint32_t kDefaultFps = 24;

std::uint32_t parse_u32_or_zero(std::string_view text) {
    // Unreadable text counts as 0, which gives a malformed resolution an area of 0 and sorts it
    // last.
    return util::parse_u32(text, util::LeadingPlus::allowed).value_or(0);
}

// Round halves away from zero in single precision, clear the lowest bit, at least 2.
std::uint32_t tier(std::uint32_t value, float factor) {
    // 1366 at 0.75 is 1024.5, which rounds to 1025 and becomes 1024 once the lowest bit is
    // cleared.
    const float scaled = std::round(static_cast<float>(value) * factor);
    std::uint32_t whole;
    // Both bounds are tested before the cast, since converting a float outside the integer's range
    // is undefined. The negated comparison also sends NaN to 0.
    if (!(scaled > 0)) {
        whole = 0;
    } else if (scaled >= 4294967296.0f) {
        whole = std::numeric_limits<std::uint32_t>::max();
    } else {
        whole = static_cast<std::uint32_t>(scaled);
    }
    whole &= ~std::uint32_t{1};
    // After the bit is cleared, only 0 and 2 are below 3, so a size that scales down to nothing
    // still becomes 2.
    return whole < 3 ? 2 : whole;
}

std::uint64_t area_of(const std::pair<std::uint32_t, std::uint32_t>& size) {
    // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
    return static_cast<std::uint64_t>(size.first) * size.second;
}

template <class T, class Key>
void stable_resolution_sort(std::vector<T>& items, Key key) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const auto ra = parse_resolution(key(a));
        const auto rb = parse_resolution(key(b));
        // The numbers are compared, not the texts, since "640x480" would come before "1920x1080"
        // in descending text order. At equal area the wider one leads: 1600x900 goes before
        // 1200x1200, both being 1440000 pixels.
        if (area_of(ra) != area_of(rb)) return area_of(ra) > area_of(rb);
        if (ra.first != rb.first) return ra.first > rb.first;
        return ra.second > rb.second;
    });
}

// The tiers of a typical camera when the stream could not be probed. Nothing was
// measured, so no resolution or rate is offered as the stream's own.
contracts::Capabilities rtsp_defaults() {
    // Gives 1280x720, 960x540 and 640x360, each at 6, 12 and 24 frames per second.
    auto caps = rtsp_capabilities(kDefaultWidth, kDefaultHeight, kDefaultFps);
    caps.original_preview_resolution.reset();
    caps.original_preview_fps.reset();
    return caps;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> parse_resolution(std::string_view text) {
    const auto x = text.find('x');
    // Text without an "x" has no sides to read and gives 0 by 0 instead of an error.
    if (x == std::string_view::npos) return {0, 0};
    return {parse_u32_or_zero(text.substr(0, x)), parse_u32_or_zero(text.substr(x + 1))};
}

std::optional<std::uint32_t> parse_ffprobe_frame_rate(std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    // ffprobe writes "0/0" for an unknown rate. A padded spelling passes this test but is refused
    // by the denominator check below.
    if (trimmed.empty() || text == "0/0") return std::nullopt;
    std::optional<double> value;
    if (const auto slash = trimmed.find('/'); slash != std::string_view::npos) {
        auto numerator = util::parse_double(util::trim(trimmed.substr(0, slash)), util::LeadingPlus::allowed);
        auto denominator = util::parse_double(util::trim(trimmed.substr(slash + 1)), util::LeadingPlus::allowed);
        if (!numerator || !denominator) return std::nullopt;
        // Written as a negation so that NaN is refused along with zero and negative denominators.
        if (!(*denominator > 2.220446049250313e-16)) return std::nullopt;
        value = *numerator / *denominator;
    } else {
        value = util::parse_double(trimmed, util::LeadingPlus::allowed);
        if (!value) return std::nullopt;
    }
    // "30000/1001" is about 29.97 and gives 30. A rate below one half rounds to 0 and counts as
    // unknown.
    const double rounded = std::round(*value);
    if (!std::isfinite(rounded) || rounded < 1) return std::nullopt;
    // Clamped before the cast, which would be undefined for a value too large for the integer.
    if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

void sort_by_resolution_order(std::vector<contracts::StreamProfile>& profiles) {
    stable_resolution_sort(profiles,
                           [](const contracts::StreamProfile& p) -> const std::string& { return p.resolution; });
}

void sort_by_resolution_order(std::vector<std::string>& resolutions) {
    stable_resolution_sort(resolutions, std::identity{});
}

contracts::Capabilities rtsp_capabilities(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    contracts::Capabilities caps;
    // The measured size and rate are kept as they are, while the tiers are rounded to even sides:
    // 1921x1081 stays the original, but the first tier is 1920x1080.
    caps.original_preview_resolution = fmt::format("{}x{}", width, height);
    caps.original_preview_fps = fps;
    for (float factor : {1.0f, 0.75f, 0.5f}) {
        std::string text = fmt::format("{}x{}", tier(width, factor), tier(height, factor));
        // Tiers of a tiny stream can coincide: 2x2 gives "2x2" for all three factors and is listed
        // once.
        if (std::find(caps.resolutions.begin(), caps.resolutions.end(), text) == caps.resolutions.end()) {
            caps.resolutions.push_back(std::move(text));
        }
    }
    // Sorted before the profiles are built from it, so both lists have the same order.
    sort_by_resolution_order(caps.resolutions);
    const std::uint32_t g = fps == 0 ? 1 : fps;
    // The set drops duplicates and sorts ascending: 25 gives 6, 12, 25; 10 gives 6, 10; 5 gives
    // only 5. A rate of 0 has become 1 by now, so the list never offers 0.
    const std::set<std::uint32_t> rates = {g, std::min<std::uint32_t>(g, 12), std::min<std::uint32_t>(g, 6)};
    caps.fps_options.assign(rates.begin(), rates.end());
    for (const auto& resolution : caps.resolutions) caps.stream_profiles.push_back({resolution, caps.fps_options});
    caps.can_mirror = false;
    return caps;
}

RtspProbe default_rtsp_probe() {
    // The finder is stored as a function, so ffprobe is looked up when a probe runs and not when
    // this value is made.
    return RtspProbe{[] { return rtsp_error::find_ffprobe_binary(); }, std::chrono::seconds(10)};
}

contracts::Capabilities probe_rtsp_capabilities(const std::string& url,
                                                const std::optional<contracts::AuthCredentials>& auth,
                                                const RtspProbe& probe) {
    // An empty finder is treated like a missing ffprobe. From here on each failure ends in the
    // default tiers, which is why the function returns plain capabilities and no `Result`.
    const auto ffprobe = probe.find_ffprobe ? probe.find_ffprobe() : std::nullopt;
    if (!ffprobe) return rtsp_defaults();
    // The address with credentials is for the command only; the log line below uses the given URL
    // in masked form.
    const std::string probe_url = rtsp_error::apply_rtsp_auth(url, auth);
    platform::RunOptions options;
    options.timeout = probe.timeout;
    std::vector<std::string> command{*ffprobe, "-v", "error"};
    rtsp_error::append_rtsp_analysis_bounds(command);
    // "v:0" limits the answer to the first video stream, which is the one `front()` reads below.
    for (const char* arg : {"-rtsp_transport",
                            "tcp",
                            "-select_streams",
                            "v:0",
                            "-show_entries",
                            "stream=width,height,avg_frame_rate,r_frame_rate",
                            "-of",
                            "json"})
        command.emplace_back(arg);
    command.push_back(probe_url);
    auto ran = platform::run(command, options);
    if (!ran) {
        // Without a run result the found path may be stale, so it is forgotten. A run that merely
        // ended in failure keeps the path.
        rtsp_error::forget_tool(*ffprobe);
        return rtsp_defaults();
    }
    if (!ran->success()) {
        log::write(fmt::format("[camera] ffprobe failed while probing rtsp capabilities {}",
                               log::kv("url", rtsp_error::mask_rtsp_url(url))));
        return rtsp_defaults();
    }
    auto response = json::from_text<FfprobeResponse>(ran->stdout_bytes);
    if (!response || response->streams.empty()) return rtsp_defaults();
    const FfprobeStream& stream = response->streams.front();
    // Tiers need both sides; a size that is only half known is not completed with a default.
    if (!stream.width || !stream.height) return rtsp_defaults();
    std::optional<std::uint32_t> fps;
    // The average rate is preferred. `r_frame_rate` steps in when it is missing or unusable, such
    // as "0/0", and after that the default of 24.
    if (stream.avg_frame_rate) fps = parse_ffprobe_frame_rate(*stream.avg_frame_rate);
    if (!fps && stream.r_frame_rate) fps = parse_ffprobe_frame_rate(*stream.r_frame_rate);
    return rtsp_capabilities(*stream.width, *stream.height, fps.value_or(kDefaultFps));
}

Result<contracts::Capabilities> local_capabilities(platform::CameraBackend& backend, const UvcDeviceIndex& index) {
    using platform::PixelFormat;
    const std::string id = platform::index_text(index);
    auto opened = backend.open(index, kFrameOpenFormats);
    if (!opened) {
        return std::unexpected(
            map_camera_error("Unable to query the selected local camera capabilities.", opened.error()));
    }
    // Refers to the camera owned by `opened`, which therefore has to outlive all the reads below.
    auto& camera = **opened;
    auto formats = camera.compatible_formats();
    if (!formats)
        return std::unexpected(map_camera_error("Unable to read the selected local camera formats.", formats.error()));
    if (formats->empty()) {
        log::write(
            fmt::format("[camera] compatible format list came back empty for {}; probing resolutions and frame rates",
                        log::kv("source_index", id)));
        // Rates are merged across pixel formats: 640x480 with 15 and 30 in one and 30 and 60 in
        // another becomes 15, 30, 60.
        std::map<platform::Resolution, std::set<std::uint32_t>> merged;
        for (PixelFormat pixel : {PixelFormat::Yuyv,
                                  PixelFormat::Nv12,
                                  PixelFormat::Gray,
                                  PixelFormat::Mjpeg,
                                  PixelFormat::RawRgb,
                                  PixelFormat::RawBgr}) {
            auto rates = camera.frame_rates_by_resolution(pixel);
            // A pixel format whose rates cannot be read is skipped, so one failed query does not
            // lose the others.
            if (!rates) continue;
            for (const auto& [size, list] : *rates) merged[size].insert(list.begin(), list.end());
        }
        for (const auto& [size, rates] : merged) {  // ascending width, height, rate
            // Yuyv only fills the field; the code below reads just width, height and rate.
            for (std::uint32_t rate : rates) formats->push_back({size.first, size.second, rate, PixelFormat::Yuyv});
        }
    }
    // Keyed by text, so the map's order is alphabetical and not by size; the profiles are sorted
    // afterwards.
    std::map<std::string, std::set<std::uint32_t>> by_resolution;
    std::set<std::uint32_t> all_rates;
    auto add = [&](const platform::CameraFormat& f) {
        by_resolution[fmt::format("{}x{}", f.width, f.height)].insert(f.frame_rate);
        all_rates.insert(f.frame_rate);
    };
    for (const auto& f : *formats) add(f);
    // Reached when neither the format list nor the rate queries gave anything. The active format
    // then becomes the single profile.
    if (by_resolution.empty()) {
        const auto active = camera.active_format();
        add(active);
        log::write(fmt::format("[camera] falling back to active camera format for {} {}",
                               log::kv("source_index", id),
                               log::kv("format", platform::describe_format(active))));
    }
    contracts::Capabilities caps;
    for (const auto& [resolution, rates] : by_resolution) {
        caps.stream_profiles.push_back({resolution, std::vector<std::uint32_t>(rates.begin(), rates.end())});
    }
    sort_by_resolution_order(caps.stream_profiles);
    // Copied from the sorted profiles so that both lists agree in order.
    for (const auto& profile : caps.stream_profiles) caps.resolutions.push_back(profile.resolution);
    // The union over all resolutions: a rate listed here need not exist at each size. The valid
    // pairs are in `stream_profiles`.
    caps.fps_options.assign(all_rates.begin(), all_rates.end());
    caps.can_mirror = true;
    caps.adjustable_params = {"brightness", "contrast", "saturation"};
    return caps;
}

Result<contracts::Capabilities> capabilities_for_resolved_session(const ResolvedSession& session,
                                                                  platform::CameraBackend& backend,
                                                                  const RtspProbe& probe) {
    if (const auto* uvc = session.uvc()) return local_capabilities(backend, uvc->index);
    // The variant has just two kinds, so this pointer is set once the local one has been ruled
    // out.
    const auto* rtsp = session.rtsp();
    return probe_rtsp_capabilities(rtsp->url, rtsp->auth, probe);
}

Result<contracts::Capabilities> capabilities_for_resolved_session(const ResolvedSession& session) {
    return capabilities_for_resolved_session(session, *platform::default_camera_backend(), default_rtsp_probe());
}

Result<contracts::Capabilities> CameraService::get_capabilities(const std::string& session_id) {
    auto resolved = resolve_session(session_id);
    if (!resolved) return std::unexpected(resolved.error());
    // The probe runs inside the caller's hold on the service, for up to 10 s with RTSP. The
    // overload taking a `LockedCameraService` probes after releasing it.
    return capabilities_for_resolved_session(*resolved, *backend_, default_rtsp_probe());
}

namespace {

bool names_rtsp_source(const std::string& source_id) {
    // Decided by prefix alone, with letter case significant; the text after it is not examined.
    return (source_id.size() >= 5 && source_id.starts_with("rtsp:")) ||
           (source_id.size() >= 12 && source_id.starts_with("manual-rtsp-"));
}

std::unexpected<AppError> unsupported_source() {
    return fail(codes::CAMERA_OPEN_FAILED, "The selected source identifier is not supported for capability lookup.");
}

}  // namespace

Result<contracts::Capabilities> CameraService::get_capabilities_for_source(const std::string& source_id) {
    if (source_id.size() >= 4 && source_id.starts_with("uvc:")) {
        // The permission step comes before parsing, so even a malformed "uvc:" id goes through it.
        // Unlike opening a source, this does not require the camera to be in the listing.
        if (auto ready = ensure_uvc_runtime_ready(); !ready) return std::unexpected(ready.error());
        auto index = parse_uvc_source_index(source_id);
        if (!index) return std::unexpected(index.error());
        return local_capabilities(*backend_, *index);
    }
    if (names_rtsp_source(source_id)) return probe_rtsp_capabilities(source_id, std::nullopt, default_rtsp_probe());
    return unsupported_source();
}

Result<contracts::Capabilities> get_capabilities(LockedCameraService& camera, const std::string& session_id) {
    // A placeholder error, needed because the result is declared outside the locked block; the
    // lookup replaces it.
    Result<ResolvedSession> resolved = std::unexpected(AppError{});
    std::shared_ptr<platform::CameraBackend> backend;
    {
        auto service = camera.lock();
        // The session is copied, so closing it during the probe does not disturb the probe.
        resolved = service->resolve_session(session_id);
        backend = service->shared_backend();
    }
    if (!resolved) return std::unexpected(resolved.error());
    return capabilities_for_resolved_session(*resolved, *backend, default_rtsp_probe());
}

Result<contracts::Capabilities> get_capabilities_for_source(LockedCameraService& camera, const std::string& source_id) {
    if (source_id.size() >= 4 && source_id.starts_with("uvc:")) {
        if (auto ready = ensure_uvc_runtime_ready(camera); !ready) return std::unexpected(ready.error());
        auto index = parse_uvc_source_index(source_id);
        if (!index) return std::unexpected(index.error());
        // The guard ends with this statement, so the device is opened and queried without the
        // lock.
        const auto backend = camera.lock()->shared_backend();
        return local_capabilities(*backend, *index);
    }
    if (names_rtsp_source(source_id)) return probe_rtsp_capabilities(source_id, std::nullopt, default_rtsp_probe());
    return unsupported_source();
}

}  // namespace tarnivell::camera
