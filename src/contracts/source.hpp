/*
 * Defines the data exchanged about cameras: what was found, what is open, what it can deliver and
 * how it is previewed. The flow runs from a SourceInfo or a discovered device to a SourceSession,
 * whose id is then used to ask for Capabilities and to close the source. Two enums are written as
 * text through json_variants, and each struct has a json_record table giving its keys. The structs
 * are plain values that check nothing themselves, so consistency between fields is up to the code
 * that fills them.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"

namespace tarnivell::contracts {

// The kind of a source: a local camera or an RTSP network camera.
enum class SourceType { uvc, rtsp };

// The argument's value is ignored; its type selects the overload. The array size is part of the
// return type, so a new enumerator needs both a larger count and a pair of its own.
constexpr std::array<json::Variant<SourceType>, 2> json_variants(SourceType) {
    // The outer braces initialise the std::array, the next its inner storage, and the innermost
    // the single pairs.
    return {{{"uvc", SourceType::uvc}, {"rtsp", SourceType::rtsp}}};
}

// How the page fits a live picture into its frame.
enum class PreviewMode { fit, fill };

// The same scheme as for SourceType: the text on the left is the JSON form, independent of the
// enumerator's C++ name.
constexpr std::array<json::Variant<PreviewMode>, 2> json_variants(PreviewMode) {
    return {{{"fit", PreviewMode::fit}, {"fill", PreviewMode::fill}}};
}

// A local camera as listed to the page.
struct SourceInfo {
    std::string id;
    // The initial value is a placeholder for default construction. An RTSP source must set it
    // explicitly, or it would be reported as "uvc".
    SourceType type = SourceType::uvc;
    std::string name;
    bool connected = true;
    // The support flags start as true, so code describing a source with fewer abilities has to
    // clear them.
    bool supports_preview = true;
    bool supports_snapshot = true;
    bool supports_recording = true;

    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// Overload chosen by the type tag, with no SourceInfo object needed to read the table.
constexpr auto json_record(std::type_identity<SourceInfo>) {
    using R = SourceInfo;
    return json::record("SourceInfo",
                        json::required("id", &R::id),
                        json::required("type", &R::type),
                        json::required("name", &R::name),
                        json::required("connected", &R::connected),
                        json::required("supportsPreview", &R::supports_preview),
                        json::required("supportsSnapshot", &R::supports_snapshot),
                        json::required("supportsRecording", &R::supports_recording));
}

// An opened source; the session id is the type, "-" and the opening millis.
struct SourceSession {
    // Identifies one opening, whereas source_id identifies the camera. The diagnostic export asks
    // for capabilities and closes by this id, but files its probe result under the source id.
    std::string session_id;
    std::string source_id;
    SourceType source_type = SourceType::uvc;

    friend bool operator==(const SourceSession&, const SourceSession&) = default;
};

constexpr auto json_record(std::type_identity<SourceSession>) {
    using R = SourceSession;
    return json::record("SourceSession",
                        json::required("sessionId", &R::session_id),
                        json::required("sourceId", &R::source_id),
                        json::required("sourceType", &R::source_type));
}

// Payload of source/attached and source/detached.
struct SourceEventPayload {
    std::string source_id;
    // Carried next to the id so that a receiver can tell the kind without looking the source up,
    // which matters once a source is detached.
    SourceType source_type = SourceType::uvc;

    friend bool operator==(const SourceEventPayload&, const SourceEventPayload&) = default;
};

constexpr auto json_record(std::type_identity<SourceEventPayload>) {
    using R = SourceEventPayload;
    return json::record(
        "SourceEventPayload", json::required("sourceId", &R::source_id), json::required("sourceType", &R::source_type));
}

// One resolution ("1920x1080") with the frame rates offered at it.
struct StreamProfile {
    std::string resolution;
    // Whole frames per second; a fractional rate such as 29.97 cannot be held exactly.
    std::vector<std::uint32_t> fps_options;

    friend bool operator==(const StreamProfile&, const StreamProfile&) = default;
};

constexpr auto json_record(std::type_identity<StreamProfile>) {
    using R = StreamProfile;
    return json::record(
        "StreamProfile", json::required("resolution", &R::resolution), json::required("fpsOptions", &R::fps_options));
}

// What a source offers.
struct Capabilities {
    std::vector<std::string> resolutions;
    // A flat list beside the per-resolution lists in stream_profiles. A rate found here need not
    // be offered at every resolution, so a valid pair has to be taken from a StreamProfile.
    std::vector<std::uint32_t> fps_options;
    std::vector<StreamProfile> stream_profiles;
    // Absent means the original resolution is not known. It is separate from the frame rate below,
    // so one can be present without the other.
    std::optional<std::string> original_preview_resolution;
    std::optional<std::uint32_t> original_preview_fps;
    bool can_mirror = false;
    std::vector<std::string> adjustable_params;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

constexpr auto json_record(std::type_identity<Capabilities>) {
    using R = Capabilities;
    // The two optional rows correspond to the std::optional members. The lists are required, and
    // an empty list is still a value.
    return json::record("Capabilities",
                        json::required("resolutions", &R::resolutions),
                        json::required("fpsOptions", &R::fps_options),
                        json::required("streamProfiles", &R::stream_profiles),
                        json::optional("originalPreviewResolution", &R::original_preview_resolution),
                        json::optional("originalPreviewFps", &R::original_preview_fps),
                        json::required("canMirror", &R::can_mirror),
                        json::required("adjustableParams", &R::adjustable_params));
}

// Argument `options` of start_preview.
struct PreviewOptions {
    PreviewMode mode = PreviewMode::fit;
    // Resolution and frame rate are independent requests: either may be left empty while the other
    // is set.
    std::optional<std::string> resolution;
    std::optional<std::uint32_t> fps;

    friend bool operator==(const PreviewOptions&, const PreviewOptions&) = default;
};

constexpr auto json_record(std::type_identity<PreviewOptions>) {
    using R = PreviewOptions;
    return json::record("PreviewOptions",
                        json::required("mode", &R::mode),
                        json::optional("resolution", &R::resolution),
                        json::optional("fps", &R::fps));
}

// What the page gets for a preview: "first-frame" (local camera) or
// "mjpeg-stream" (RTSP relay).
struct PreviewHandle {
    std::string session_id;
    std::string transport;
    // The type does not enforce that the URL present matches transport, so whoever builds the
    // handle must set the two together.
    std::optional<std::string> first_frame_data_url;
    std::optional<std::string> stream_url;

    // An explicit copy through the copy constructor; the strings are duplicated, so the two
    // handles can change independently.
    PreviewHandle clone() const { return *this; }
    friend bool operator==(const PreviewHandle&, const PreviewHandle&) = default;
};

constexpr auto json_record(std::type_identity<PreviewHandle>) {
    using R = PreviewHandle;
    return json::record("PreviewHandle",
                        json::required("sessionId", &R::session_id),
                        json::required("transport", &R::transport),
                        json::optional("firstFrameDataUrl", &R::first_frame_data_url),
                        json::optional("streamUrl", &R::stream_url));
}

// A camera that answered the ONVIF discovery probe.
struct OnvifDiscoveryDevice {
    std::string id;
    std::string display_name;
    std::string host;
    std::string service_url;
    // A list that may be empty, as it is after default construction; the JSON key is required
    // either way.
    std::vector<std::string> scopes;
    std::string suggested_rtsp_url;

    friend bool operator==(const OnvifDiscoveryDevice&, const OnvifDiscoveryDevice&) = default;
};

constexpr auto json_record(std::type_identity<OnvifDiscoveryDevice>) {
    using R = OnvifDiscoveryDevice;
    // Every row is required and no member is optional, so an unknown value has to be carried as an
    // empty string or list.
    return json::record("OnvifDiscoveryDevice",
                        json::required("id", &R::id),
                        json::required("displayName", &R::display_name),
                        json::required("host", &R::host),
                        json::required("serviceUrl", &R::service_url),
                        json::required("scopes", &R::scopes),
                        json::required("suggestedRtspUrl", &R::suggested_rtsp_url));
}

}  // namespace tarnivell::contracts
