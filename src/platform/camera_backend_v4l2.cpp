/*
 * Turns the kernel's V4L2 ioctls into camera listing, format negotiation and frame capture. The
 * backend probes a node through the V4l2Io seam and passes the descriptor to a V4l2Handle, which
 * settles on an allowed format before the caller gets it. A stream then runs in a fixed order:
 * request, map and queue buffers, start, then dequeue, copy and requeue for each frame, and at the
 * end stop, unmap and free. The handle's calls share its active format, streaming flag and mapped
 * buffers without a lock. Errors travel as negative errno values up to the handle or backend,
 * which turn them into text.
 */
#include "platform/camera_backend_v4l2.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "util/os.hpp"
#include "util/parse.hpp"

namespace tarnivell::platform {

namespace {

// Takes the number from the last path component: "/dev/video12" gives "video12", and the part
// after the five letters, "12", is parsed to 12. Names with another prefix give none.
std::optional<std::uint32_t> node_number(const std::string& path) {
    const auto name = std::filesystem::path(path).filename().string();
    if (!name.starts_with("video")) return std::nullopt;
    return util::parse_u32(std::string_view(name).substr(5));
}

// V4L2 states seconds per frame, so the rate is the inverse, rounded to the nearest whole number:
// 1/30 gives 30, and 1001/30000 (29.97) also gives 30. A zero in either part yields 0, which
// callers treat as "rate unknown".
std::uint32_t rate_of(const v4l2_fract& interval) {
    if (interval.numerator == 0 || interval.denominator == 0) return 0;
    return static_cast<std::uint32_t>(
        std::lround(static_cast<double>(interval.denominator) / static_cast<double>(interval.numerator)));
}

// The driver fills a fixed-size array, so the length search is bounded by that array and doesn't
// rely on a terminator.
std::string card_name(const v4l2_capability& cap) {
    const auto* begin = reinterpret_cast<const char*>(cap.card);
    return std::string(begin, strnlen(begin, sizeof(cap.card)));
}

// The capabilities field covers the whole physical device, device_caps just the opened node. A
// webcam's metadata node can thus show video capture in the first and lack it in the second, so
// the second wins when the driver fills it.
std::uint32_t capture_caps(const v4l2_capability& cap) {
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Streaming is required besides capture because frames are fetched through mapped buffers alone; a
// node that only supports read() is left out.
bool is_capture_node(const v4l2_capability& cap) {
    const auto caps = capture_caps(cap);
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

class SystemV4l2Io : public V4l2Io {
public:
    std::vector<std::string> device_nodes() override {
        std::vector<std::pair<std::uint32_t, std::string>> found;
        std::error_code ec;
        // With the error code overload, a /dev that cannot be opened gives an empty iteration and
        // so an empty list, not an exception.
        for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
            const auto path = entry.path().string();
            if (auto n = node_number(path)) found.emplace_back(*n, path);
        }
        // Pairs sort by number first, so video2 comes before video10; sorting the paths as text
        // would swap them.
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        out.reserve(found.size());
        for (auto& [n, path] : found) out.push_back(std::move(path));
        return out;
    }
    int open(const std::string& path) override {
        // Non-blocking mode keeps a dequeue from hanging when no frame is there; the waiting, with
        // its time-out, happens in wait_readable.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void close(int fd) override { ::close(fd); }
    int ioctl(int fd, unsigned long request, void* argument) override {
        int result;
        // A signal can interrupt the call before it has done its work, so EINTR is retried and
        // doesn't reach the caller as a camera failure.
        do {
            result = ::ioctl(fd, request, argument);
        } while (result == -1 && errno == EINTR);
        return result == -1 ? -errno : 0;
    }
    void* mmap(std::size_t length, int fd, off_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return address == MAP_FAILED ? nullptr : address;
    }
    void munmap(void* address, std::size_t length) override { ::munmap(address, length); }
    int wait_readable(int fd, int timeout_ms) override {
        pollfd p{fd, POLLIN, 0};
        int result;
        do {
            result = ::poll(&p, 1, timeout_ms);
        } while (result == -1 && errno == EINTR);
        if (result < 0) return -errno;
        // An error or hang-up counts as a lost device only when no data is readable; if POLLIN is
        // set as well, the frame is still reported as ready.
        if (result > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) return -ENODEV;
        return result > 0 ? 1 : 0;
    }
};

// Owns the descriptor from construction on and closes it in the destructor, so whoever creates a
// handle must not close the descriptor too. The shared io_ keeps the system seam alive for as long
// as the handle needs it.
class V4l2Handle : public CameraHandle {
public:
    V4l2Handle(std::shared_ptr<V4l2Io> io, int fd, std::string node, std::vector<PixelFormat> allowed, int timeout_ms)
        : io_(std::move(io)), fd_(fd), node_(std::move(node)), allowed_(std::move(allowed)), timeout_ms_(timeout_ms) {}

    ~V4l2Handle() override {
        (void)stop_stream();
        // The stream is stopped first because STREAMOFF and the freeing of the buffers still need
        // an open descriptor.
        io_->close(fd_);
    }

    CameraStatus call(const char* name, unsigned long request, void* argument) {
        const int result = io_->ioctl(fd_, request, argument);
        if (result < 0)
            return std::unexpected(fmt::format("{} on {} failed: {}", name, node_, util::errno_text(-result)));
        return {};
    }

    // Reads the format the driver holds now; false when it is not one we know.
    CameraStatus refresh_active() {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (auto ok = call("VIDIOC_G_FMT", VIDIOC_G_FMT, &format); !ok) return ok;
        auto pixel = pixel_format_of_fourcc(format.fmt.pix.pixelformat);
        if (!pixel) return std::unexpected(fmt::format("{} holds a pixel format Tarnivell cannot read.", node_));
        active_ = CameraFormat{format.fmt.pix.width, format.fmt.pix.height, current_rate(), *pixel};
        return {};
    }

    // Settles the open request: keep the current format when its pixel format is
    // allowed, else take the first offered format of the first allowed pixel format.
    CameraStatus settle_open_format() {
        // A failure here is not final: a driver set to an unreadable pixel format can still offer
        // an allowed one, so the search below goes on.
        auto current = refresh_active();
        if (current && allowed(active_.pixel_format)) return {};
        auto formats = compatible_formats();
        if (!formats) return std::unexpected(formats.error());
        // The outer loop runs over the caller's list, so its order decides, not the driver's. With
        // Mjpeg before Yuyv allowed and a driver that lists Yuyv first, the first Mjpeg entry is
        // chosen. An empty list ends in the error below unless an earlier step failed.
        for (PixelFormat wanted : allowed_) {
            for (const auto& f : *formats) {
                if (f.pixel_format == wanted) return set_exact_format(f);
            }
        }
        return std::unexpected(std::string("The camera offers none of the requested pixel formats."));
    }

    // Walks the driver's capture pixel formats (fourccs) in its order until visit
    // returns false; a failing visit ends the walk with its error.
    template <class Visit>
    CameraStatus each_fourcc(Visit visit) {
        for (std::uint32_t i = 0;; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            const int result = io_->ioctl(fd_, VIDIOC_ENUM_FMT, &desc);
            // EINVAL is how V4L2 marks an index past the end of the list, so it ends the walk as a
            // success, even at index 0.
            if (result == -EINVAL) return {};
            if (result < 0)
                return std::unexpected(
                    fmt::format("VIDIOC_ENUM_FMT on {} failed: {}", node_, util::errno_text(-result)));
            CameraResult<bool> more = visit(desc.pixelformat);
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
        }
    }

    CameraResult<std::vector<CameraFormat>> compatible_formats() override {
        std::vector<CameraFormat> out;
        auto walked = each_fourcc([&](std::uint32_t fourcc) -> CameraResult<bool> {
            auto pixel = pixel_format_of_fourcc(fourcc);
            // Returning true skips this pixel format and lets the walk continue; returning false
            // would end it.
            if (!pixel || !allowed(*pixel)) return true;
            auto rates = rates_for(fourcc);
            if (!rates) return std::unexpected(rates.error());
            for (const auto& [size, list] : *rates) {
                for (std::uint32_t rate : list) out.push_back(CameraFormat{size.first, size.second, rate, *pixel});
            }
            return true;
        });
        if (!walked) return std::unexpected(walked.error());
        return out;
    }

    CameraResult<FrameRatesByResolution> frame_rates_by_resolution(PixelFormat format) override {
        const std::uint32_t fourcc = v4l2_fourcc_of(format);
        bool offered = false;
        auto walked = each_fourcc([&](std::uint32_t offered_fourcc) -> CameraResult<bool> {
            // The walk stops at the first match, so this plain assignment cannot be overwritten by
            // a later, different pixel format.
            offered = pixel_format_of_fourcc(offered_fourcc) == format;
            return !offered;
        });
        if (!walked) return std::unexpected(walked.error());
        if (!offered) return std::unexpected(fmt::format("The camera does not offer {}.", pixel_format_name(format)));
        auto rates = rates_for(fourcc);
        if (!rates) return std::unexpected(rates.error());
        FrameRatesByResolution out;
        for (const auto& [size, list] : *rates) out[size] = list;
        return out;
    }

    // Asks the driver afresh, since a refused set_exact_format may have changed what it holds. If
    // the query fails, the last known format is returned.
    CameraFormat active_format() override {
        (void)refresh_active();
        return active_;
    }

    // Succeeds only if the driver takes the size, pixel format and, where it can be set, the rate
    // as asked. active_ is assigned last, so a refusal leaves it as it was.
    CameraStatus set_exact_format(const CameraFormat& wanted) override {
        if (streaming_)
            return std::unexpected(std::string("The camera format cannot change while its stream is open."));
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = wanted.width;
        format.fmt.pix.height = wanted.height;
        format.fmt.pix.pixelformat = v4l2_fourcc_of(wanted.pixel_format);
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (auto ok = call("VIDIOC_S_FMT", VIDIOC_S_FMT, &format); !ok) return ok;
        // S_FMT may succeed while adjusting the values to what the hardware can do, and writes
        // them back into the struct. Asking for 1000x700 and getting 960x720 is therefore caught
        // only by this comparison.
        if (format.fmt.pix.width != wanted.width || format.fmt.pix.height != wanted.height ||
            pixel_format_of_fourcc(format.fmt.pix.pixelformat) != wanted.pixel_format) {
            return std::unexpected(fmt::format("{} did not accept the format {}.", node_, describe_format(wanted)));
        }
        // A wanted rate of 0 leaves the driver's rate alone. So does a driver that cannot set a
        // time per frame: the format then counts as accepted without a check of its rate.
        if (wanted.frame_rate > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (io_->ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
                parm.parm.capture.timeperframe = v4l2_fract{1, wanted.frame_rate};
                if (auto ok = call("VIDIOC_S_PARM", VIDIOC_S_PARM, &parm); !ok) return ok;
                // The driver may adjust the interval as well. The comparison uses rounded rates,
                // so a request for 30 is met by an answer of 1001/30000.
                if (rate_of(parm.parm.capture.timeperframe) != wanted.frame_rate) {
                    return std::unexpected(
                        fmt::format("{} did not accept the format {}.", node_, describe_format(wanted)));
                }
            }
        }
        active_ = wanted;
        return {};
    }

    // Any failure after the buffers are granted releases what was set up so far, so a later call
    // starts from nothing. Calling it on a running stream changes nothing.
    CameraStatus open_stream() override {
        if (streaming_) return {};
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (auto ok = call("VIDIOC_REQBUFS", VIDIOC_REQBUFS, &request); !ok) return ok;
        if (request.count == 0) return std::unexpected(fmt::format("{} granted no capture buffers.", node_));
        // The driver may grant more or fewer than the four buffers asked for, so the loop follows
        // the count it wrote back.
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            CameraStatus ok = call("VIDIOC_QUERYBUF", VIDIOC_QUERYBUF, &buffer);
            if (ok) {
                void* address = io_->mmap(buffer.length, fd_, static_cast<off_t>(buffer.m.offset));
                if (!address) {
                    ok = std::unexpected(fmt::format("Unable to map capture buffer {} of {}.", i, node_));
                } else {
                    // Recorded before the buffer is queued, so that release_buffers also unmaps it
                    // if queuing fails. Pushing in index order makes the position in buffers_
                    // equal the driver's buffer index, which read_frame relies on.
                    buffers_.push_back({address, buffer.length});
                    ok = call("VIDIOC_QBUF", VIDIOC_QBUF, &buffer);
                }
            }
            if (!ok) {
                release_buffers();
                return ok;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (auto ok = call("VIDIOC_STREAMON", VIDIOC_STREAMON, &type); !ok) {
            release_buffers();
            return ok;
        }
        // Set only once the driver has started; until then read_frame refuses to wait for frames.
        streaming_ = true;
        return {};
    }

    // Waits for one filled buffer, copies it out and gives the buffer back, so the returned frame
    // stays valid after later reads and after the stream stops.
    CameraResult<Frame> read_frame() override {
        if (!streaming_) return std::unexpected(std::string("The camera stream is not open."));
        const int ready = io_->wait_readable(fd_, timeout_ms_);
        if (ready == 0) return std::unexpected(fmt::format("Timed out waiting for a frame from {}.", node_));
        if (ready < 0)
            return std::unexpected(
                fmt::format("Waiting for a frame from {} failed: {}", node_, util::errno_text(-ready)));
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (auto ok = call("VIDIOC_DQBUF", VIDIOC_DQBUF, &buffer); !ok) return std::unexpected(ok.error());
        if (buffer.index >= buffers_.size()) {
            return std::unexpected(fmt::format("{} returned an unknown capture buffer.", node_));
        }
        const auto& mapped = buffers_[buffer.index];
        // A driver that reports 0 used bytes is taken to have filled the whole buffer. Otherwise
        // the count is capped at the mapped length, so the copy cannot run past the mapping.
        const std::size_t used =
            buffer.bytesused > 0 ? std::min<std::size_t>(buffer.bytesused, mapped.length) : mapped.length;
        const bool damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
        Frame frame{active_.width, active_.height, active_.pixel_format, {}};
        if (!damaged) {
            const auto* bytes = static_cast<const std::uint8_t*>(mapped.address);
            frame.data.assign(bytes, bytes + used);
        }
        // The copy has to be finished by now, since the driver may overwrite a queued buffer.
        // Damaged frames are requeued before their error is returned; otherwise each would take
        // one buffer out of circulation until none was left to fill.
        if (auto ok = call("VIDIOC_QBUF", VIDIOC_QBUF, &buffer); !ok) return std::unexpected(ok.error());
        if (damaged) return std::unexpected(fmt::format("{} delivered a damaged frame.", node_));
        return frame;
    }

    CameraStatus stop_stream() override {
        // Makes repeated calls harmless, such as the destructor's call after an explicit stop.
        if (!streaming_ && buffers_.empty()) return {};
        CameraStatus result;
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // A failure is kept for the caller but doesn't end the clean-up: the flag is cleared
            // and the buffers are released either way.
            result = call("VIDIOC_STREAMOFF", VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        release_buffers();
        return result;
    }

private:
    struct Mapped {
        void* address;
        std::size_t length;
    };

    bool allowed(PixelFormat format) const {
        return std::find(allowed_.begin(), allowed_.end(), format) != allowed_.end();
    }

    // Yields 0 when the driver cannot tell its rate; rates_for drops that value.
    std::uint32_t current_rate() {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io_->ioctl(fd_, VIDIOC_G_PARM, &parm) != 0) return 0;
        return rate_of(parm.parm.capture.timeperframe);
    }

    // Unmapping comes before the request for zero buffers because a driver may refuse to free
    // buffers that are still mapped. Freeing them matters for later format changes, which drivers
    // commonly reject while buffers are allocated.
    void release_buffers() {
        for (const auto& mapped : buffers_) io_->munmap(mapped.address, mapped.length);
        buffers_.clear();
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        (void)io_->ioctl(fd_, VIDIOC_REQBUFS, &request);
    }

    // Sizes in the driver's order with their rates, distinct, in the driver's order.
    CameraResult<std::vector<std::pair<Resolution, std::vector<std::uint32_t>>>> rates_for(std::uint32_t fourcc) {
        std::vector<Resolution> sizes;
        for (std::uint32_t j = 0;; ++j) {
            v4l2_frmsizeenum size{};
            size.index = j;
            size.pixel_format = fourcc;
            const int result = io_->ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size);
            if (result == -EINVAL) break;
            if (result < 0) {
                return std::unexpected(
                    fmt::format("VIDIOC_ENUM_FRAMESIZES on {} failed: {}", node_, util::errno_text(-result)));
            }
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(size.discrete.width, size.discrete.height);
            } else {  // stepwise or continuous: the two ends of the range
                sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
                // A range from 160x120 to 1920x1080 gives two sizes, the largest first; a range
                // whose ends are equal gives one.
                if (size.stepwise.min_width != size.stepwise.max_width ||
                    size.stepwise.min_height != size.stepwise.max_height) {
                    sizes.emplace_back(size.stepwise.min_width, size.stepwise.min_height);
                }
                // A range is described completely by its first entry, so there is no further index
                // to ask for.
                break;
            }
        }
        std::vector<std::pair<Resolution, std::vector<std::uint32_t>>> out;
        for (const auto& [w, h] : sizes) {
            std::vector<std::uint32_t> rates;
            auto add = [&rates](std::uint32_t rate) {
                // Different intervals can round to one rate: 1/30 and 1001/30000 both give 30,
                // which is listed once. Unknown rates (0) are dropped.
                if (rate > 0 && std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
            };
            for (std::uint32_t k = 0;; ++k) {
                v4l2_frmivalenum interval{};
                interval.index = k;
                interval.pixel_format = fourcc;
                interval.width = w;
                interval.height = h;
                // Unlike in the size loop, any failure just ends the list, because the fallback
                // below covers drivers that do not support this query.
                if (io_->ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
                if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                    add(rate_of(interval.discrete));
                } else {
                    add(rate_of(interval.stepwise.min));  // the shortest interval is the highest rate
                    add(rate_of(interval.stepwise.max));
                    break;
                }
            }
            if (rates.empty()) add(current_rate());  // drivers without interval lists run at their set rate
            // A size for which no rate could be found at all is left out of the result.
            if (!rates.empty()) out.emplace_back(Resolution{w, h}, std::move(rates));
        }
        return out;
    }

    std::shared_ptr<V4l2Io> io_;
    int fd_;
    std::string node_;
    // In order of preference; settle_open_format tries the entries from the front.
    std::vector<PixelFormat> allowed_;
    int timeout_ms_;
    CameraFormat active_{};
    bool streaming_ = false;
    std::vector<Mapped> buffers_;
};

}  // namespace

std::uint32_t v4l2_fourcc_of(PixelFormat format) {
    switch (format) {
        case PixelFormat::Mjpeg: return V4L2_PIX_FMT_MJPEG;
        case PixelFormat::Yuyv: return V4L2_PIX_FMT_YUYV;
        case PixelFormat::Nv12: return V4L2_PIX_FMT_NV12;
        case PixelFormat::Gray: return V4L2_PIX_FMT_GREY;
        case PixelFormat::RawRgb: return V4L2_PIX_FMT_RGB24;
        case PixelFormat::RawBgr: return V4L2_PIX_FMT_BGR24;
    }
    // Reached only by a value outside the enumeration. With no default case above, compilers can
    // warn when a new pixel format is not handled.
    return 0;
}

// Two fourccs map to Mjpeg, so a driver's answer should be compared through this function and not
// fourcc to fourcc.
std::optional<PixelFormat> pixel_format_of_fourcc(std::uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG: return PixelFormat::Mjpeg;
        case V4L2_PIX_FMT_YUYV: return PixelFormat::Yuyv;
        case V4L2_PIX_FMT_NV12: return PixelFormat::Nv12;
        case V4L2_PIX_FMT_GREY: return PixelFormat::Gray;
        case V4L2_PIX_FMT_RGB24: return PixelFormat::RawRgb;
        case V4L2_PIX_FMT_BGR24: return PixelFormat::RawBgr;
        default: return std::nullopt;
    }
}

std::shared_ptr<V4l2Io> make_system_v4l2_io() {
    return std::make_shared<SystemV4l2Io>();
}

V4l2CameraBackend::V4l2CameraBackend(std::shared_ptr<V4l2Io> io, int frame_timeout_ms)
    : io_(std::move(io)), frame_timeout_ms_(frame_timeout_ms) {}

CameraResult<std::vector<CameraDevice>> V4l2CameraBackend::list_devices() {
    std::vector<CameraDevice> out;
    for (const auto& node : io_->device_nodes()) {
        auto number = node_number(node);
        if (!number) continue;
        const int fd = io_->open(node);
        // Missing permission ends the whole listing with an error, even if earlier nodes were
        // readable, so the user learns the reason instead of seeing a short or empty list.
        if (fd == -EACCES || fd == -EPERM) {
            return std::unexpected(fmt::format("Unable to open {}: {}", node, util::errno_text(-fd)));
        }
        if (fd < 0) continue;  // gone between the folder listing and the open, or busy elsewhere
        v4l2_capability cap{};
        const bool capture = io_->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && is_capture_node(cap);
        // The descriptor serves the capability query alone and is closed whether or not the node
        // qualifies.
        io_->close(fd);
        if (capture) out.push_back(CameraDevice{card_name(cap), *number});
    }
    return out;
}

CameraResult<std::unique_ptr<CameraHandle>> V4l2CameraBackend::open(const DeviceIndex& index,
                                                                    std::span<const PixelFormat> allowed) {
    const auto* number = std::get_if<std::uint32_t>(&index);
    if (!number) {
        return std::unexpected(
            fmt::format("V4L2 cameras are numbered; \"{}\" names none.", std::get<std::string>(index)));
    }
    const std::string node = fmt::format("/dev/video{}", *number);
    const int fd = io_->open(node);
    if (fd < 0) return std::unexpected(fmt::format("Unable to open {}: {}", node, util::errno_text(-fd)));
    v4l2_capability cap{};
    const int queried = io_->ioctl(fd, VIDIOC_QUERYCAP, &cap);
    if (queried < 0) {
        // No handle owns the descriptor yet, so the early exits up to its creation have to close
        // it themselves.
        io_->close(fd);
        return std::unexpected(fmt::format("VIDIOC_QUERYCAP on {} failed: {}", node, util::errno_text(-queried)));
    }
    if (!is_capture_node(cap)) {
        io_->close(fd);
        return std::unexpected(fmt::format("{} is not a video capture device.", node));
    }
    // The allowed formats are copied because a span only refers to the caller's storage, while the
    // handle can outlive it.
    auto handle = std::make_unique<V4l2Handle>(
        io_, fd, node, std::vector<PixelFormat>(allowed.begin(), allowed.end()), frame_timeout_ms_);
    // On failure the handle is destroyed on return, and its destructor closes the descriptor;
    // closing it here as well would close it twice.
    if (auto ok = handle->settle_open_format(); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<CameraHandle>(std::move(handle));
}

}  // namespace tarnivell::platform
