#pragma once

#include <sys/types.h>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera_backend.hpp"

namespace tarnivell::platform {

// The thin system seam under the V4L2 backend, so its ioctl sequences can be tested
// without a camera. Every call returns 0 (or a file descriptor) on success and a
// negative errno on failure.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // "/dev/videoN" nodes in ascending N.
    virtual std::vector<std::string> device_nodes() = 0;
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(std::size_t length, int fd, off_t offset) = 0;  // nullptr on failure
    virtual void munmap(void* address, std::size_t length) = 0;
    // 1 when a frame is ready, 0 on time-out, a negative errno on failure.
    virtual int wait_readable(int fd, int timeout_ms) = 0;
};

std::shared_ptr<V4l2Io> make_system_v4l2_io();

// Capture nodes of /dev/video*, addressed by N of /dev/videoN. Linux asks no consent:
// permission is granted, and a node the user may not open reports the system's
// "Permission denied" text.
class V4l2CameraBackend : public CameraBackend {
public:
    explicit V4l2CameraBackend(std::shared_ptr<V4l2Io> io, int frame_timeout_ms = 2000);

    bool authorized() override { return true; }
    void request_permission(std::function<void(bool granted)> done) override { done(true); }
    CameraResult<std::vector<CameraDevice>> list_devices() override;
    CameraResult<std::unique_ptr<CameraHandle>> open(const DeviceIndex& index,
                                                     std::span<const PixelFormat> allowed) override;

private:
    std::shared_ptr<V4l2Io> io_;
    int frame_timeout_ms_;
};

// V4L2 fourcc of a pixel format and back (MJPEG also takes V4L2's JPEG).
std::uint32_t v4l2_fourcc_of(PixelFormat format);
std::optional<PixelFormat> pixel_format_of_fourcc(std::uint32_t fourcc);

}  // namespace tarnivell::platform
