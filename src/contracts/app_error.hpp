#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnivell {

// The failure value the page sees: every command returns Result<T> (or Status),
// and the bridge hands the record to the page unchanged. An operation whose
// failure only its caller reads returns what that caller needs instead: an errno
// (std::expected<T, int>: file and process calls such as the media folder's
// opening, whose callers tell one errno from another) or a text (std::expected<T,
// std::string>: decoders, parsers, the HTTP client, the notifier, the shell's
// run). The command that calls it turns that into an AppError, with the code and
// the message the user reads.
struct AppError {
    std::string code;
    std::string message;
    bool retryable = true;

    static AppError make(std::string_view code, std::string message, bool retryable = true) {
        return AppError{std::string(code), std::move(message), retryable};
    }

    friend bool operator==(const AppError&, const AppError&) = default;
};

template <class T>
using Result = std::expected<T, AppError>;

using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(std::string_view code, std::string message, bool retryable = true) {
    return std::unexpected(AppError::make(code, std::move(message), retryable));
}

namespace codes {
inline constexpr std::string_view CAMERA_DEVICE_LOST = "CAMERA_DEVICE_LOST";
inline constexpr std::string_view CAMERA_OPEN_FAILED = "CAMERA_OPEN_FAILED";
inline constexpr std::string_view CAMERA_PERMISSION_DENIED = "CAMERA_PERMISSION_DENIED";
inline constexpr std::string_view UNSUPPORTED_RESOLUTION = "UNSUPPORTED_RESOLUTION";
inline constexpr std::string_view RTSP_AUTH_FAILED = "RTSP_AUTH_FAILED";
inline constexpr std::string_view RTSP_CONNECTION_FAILED = "RTSP_CONNECTION_FAILED";
inline constexpr std::string_view RTSP_TIMEOUT = "RTSP_TIMEOUT";
// The camera streams over UDP only (461 to the TCP transport every run asks for).
inline constexpr std::string_view RTSP_TRANSPORT_UNSUPPORTED = "RTSP_TRANSPORT_UNSUPPORTED";
// Credentials longer than ffmpeg sends: refused before any connection.
inline constexpr std::string_view RTSP_CREDENTIALS_TOO_LONG = "RTSP_CREDENTIALS_TOO_LONG";
inline constexpr std::string_view RECORDING_START_FAILED = "RECORDING_START_FAILED";
inline constexpr std::string_view RECORDING_WRITE_FAILED = "RECORDING_WRITE_FAILED";
// An RTSP recording stopped before the camera's first picture reached it: no file.
inline constexpr std::string_view RECORDING_NO_PICTURE = "RECORDING_NO_PICTURE";
inline constexpr std::string_view ONVIF_DISCOVERY_FAILED = "ONVIF_DISCOVERY_FAILED";
inline constexpr std::string_view FEEDBACK_SUBMIT_FAILED = "FEEDBACK_SUBMIT_FAILED";
inline constexpr std::string_view DIAGNOSTIC_EXPORT_FAILED = "DIAGNOSTIC_EXPORT_FAILED";
}  // namespace codes

}  // namespace tarnivell
