#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/camera_backend.hpp"

namespace tarnivell::platform {

// A scripted camera library for tests and demos. The script is a JSON file, read again
// at every listing and every open, so editing it simulates plugging cameras in and out:
//
//   { "permission": "granted",              // or "denied", "ask-grant", "ask-deny", "ask-never"
//     "listError": "text",                  // optional: the listing fails with this text
//     "devices": [
//       { "name": "Bench Scope", "index": 0, // a number or a text
//         "formats": [ { "pixelFormat": "MJPEG", "width": 1280, "height": 720, "fps": [30, 15] } ],
//         "activeFormat": { "pixelFormat": "YUYV", "width": 640, "height": 480, "fps": 30 },
//         "jpeg": "picture.jpg",            // relative to the script's folder; else a colour-bar pattern
//         "reportNoCompatibleFormats": false,
//         "openError": "...", "formatsError": "...", "setFormatError": "...", "streamError": "...",
//         "readError": "...", "failReads": 3, "readDelayMs": 0 } ] }
//
// A missing or blank file name, or a missing file, lists no cameras.
class FakeCameraBackend : public CameraBackend {
public:
    explicit FakeCameraBackend(std::string script_path);

    bool authorized() override;
    void request_permission(std::function<void(bool granted)> done) override;
    CameraResult<std::vector<CameraDevice>> list_devices() override;
    CameraResult<std::unique_ptr<CameraHandle>> open(const DeviceIndex& index,
                                                     std::span<const PixelFormat> allowed) override;

    // What the handles were asked to do, one line per call ("set_exact_format 1280x720@30FPS, MJPEG").
    std::vector<std::string> journal() const;

    struct Journal {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
        void add(std::string line);
    };

private:
    std::string script_path_;
    std::shared_ptr<Journal> journal_;
};

}  // namespace tarnivell::platform
