// The V4L2 backend against a scripted device behind its I/O seam: which ioctls it
// issues, in which order, and what it makes of the answers.
#include "platform/camera_backend_v4l2.hpp"

#include <linux/videodev2.h>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tarnivell::platform;

namespace {

// Plays the kernel's part for the V4L2 backend: a map of device paths to scripted nodes answers
// open, ioctl, mmap and wait calls, and a log records most of them as short texts. Tests fill the
// nodes, run the backend, and compare its results or the slice of the log written since a mark.
// Format changes are stored in the node, so later queries report them. The nodes stay reachable
// through the shared ScriptedIo, which lets a test change a device's behaviour while the backend
// has it open.
struct SizeEntry {
    std::uint32_t width, height;
    std::vector<std::uint32_t> rates;
};
// Describes one pixel format as the enumeration ioctls present it. A stepwise entry needs two
// sizes, the larger first, because both are read by position.
struct FormatEntry {
    std::uint32_t fourcc;
    std::vector<SizeEntry> sizes;
    bool stepwise = false;  // sizes[0] is max, sizes[1] is min
};

// The defaults describe a capture device that opens, streams and is set to 640x480 YUYV at 30, but
// enumerates no formats. The cur_ fields are what G_FMT and G_PARM report and what S_FMT and
// S_PARM overwrite.
struct Node {
    int open_error = 0;
    std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string card = "Scope";
    std::vector<FormatEntry> formats;
    std::uint32_t cur_width = 640, cur_height = 480, cur_fourcc = V4L2_PIX_FMT_YUYV, cur_rate = 30;
    bool adjust_sizes = false;  // S_FMT answers with 640x480 whatever is asked
    // Counts down with each wait_readable call; setting it to 0 makes the next wait time out.
    int frames_ready = 1000;
};

// Failures are returned as negative errno values, not through errno. Paths come out in string
// order, so /dev/video12 is listed before /dev/video2.
class ScriptedIo : public V4l2Io {
public:
    std::map<std::string, Node> nodes;
    std::vector<std::string> calls;
    // Stands in for driver memory. The pointers handed out by mmap point into these vectors and
    // end when REQBUFS assigns new ones.
    std::vector<std::vector<std::uint8_t>> buffers;
    std::uint32_t next_dq = 0;
    std::vector<std::uint8_t> next_frame = {1, 2, 3, 4, 5, 6, 7, 8};
    std::map<int, std::string> open_fds;
    // Descriptors are never reused, so one that was closed cannot quietly refer to a later open.
    int next_fd = 10;

    // Throws for a descriptor that is not open, so an ioctl or a wait after close fails the test.
    Node& node_of(int fd) { return nodes.at(open_fds.at(fd)); }

    std::vector<std::string> device_nodes() override {
        std::vector<std::string> out;
        for (auto& [path, n] : nodes) out.push_back(path);
        return out;
    }
    int open(const std::string& path) override {
        calls.push_back("open " + path);
        auto it = nodes.find(path);
        if (it == nodes.end()) return -ENOENT;
        if (it->second.open_error) return -it->second.open_error;
        open_fds[next_fd] = path;
        return next_fd++;
    }
    void close(int fd) override {
        calls.push_back("close");
        open_fds.erase(fd);
    }
    const FormatEntry* format_of(Node& n, std::uint32_t fourcc) {
        for (auto& f : n.formats) {
            if (f.fourcc == fourcc) return &f;
        }
        return nullptr;
    }
    // The enumerations and G_PARM leave no entry in calls, so the compared call lists do not
    // depend on how often the backend makes those queries.
    int ioctl(int fd, unsigned long request, void* arg) override {
        Node& n = node_of(fd);
        switch (request) {
            case VIDIOC_QUERYCAP: {
                calls.push_back("QUERYCAP");
                auto* cap = static_cast<v4l2_capability*>(arg);
                // Zeroing first leaves a terminator after a card name shorter than the field.
                std::memset(cap, 0, sizeof *cap);
                std::memcpy(cap->card, n.card.data(), std::min(n.card.size(), sizeof cap->card));
                // V4L2_CAP_DEVICE_CAPS tells the reader that device_caps is filled in and
                // describes this very node.
                cap->capabilities = n.caps | V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = n.caps;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                // EINVAL past the last index is how V4L2 ends an enumeration; without it a caller
                // counting upwards would not stop.
                if (d->index >= n.formats.size()) return -EINVAL;
                d->pixelformat = n.formats[d->index].fourcc;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* s = static_cast<v4l2_frmsizeenum*>(arg);
                const FormatEntry* f = format_of(n, s->pixel_format);
                if (!f) return -EINVAL;
                if (f->stepwise) {
                    if (s->index > 0) return -EINVAL;
                    s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                    // The field order is minimum, maximum, step, first for width and then for
                    // height. With sizes 1920x1080 and 320x240 this gives 320 to 1920 and 240 to
                    // 1080, in steps of 2.
                    s->stepwise = {f->sizes[1].width, f->sizes[0].width, 2, f->sizes[1].height, f->sizes[0].height, 2};
                    return 0;
                }
                if (s->index >= f->sizes.size()) return -EINVAL;
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {f->sizes[s->index].width, f->sizes[s->index].height};
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* i = static_cast<v4l2_frmivalenum*>(arg);
                const FormatEntry* f = format_of(n, i->pixel_format);
                if (!f) return -EINVAL;
                for (const auto& s : f->sizes) {
                    // Rates are found for listed sizes alone. For a stepwise format these are the
                    // two ends of the range, so a size in between gets EINVAL.
                    if (s.width == i->width && s.height == i->height) {
                        if (i->index >= s.rates.size()) return -EINVAL;
                        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                        // V4L2 speaks of the time per frame, not of a rate: 15 frames a second
                        // becomes 1/15.
                        i->discrete = {1, s.rates[i->index]};
                        return 0;
                    }
                }
                return -EINVAL;
            }
            case VIDIOC_G_FMT: {
                calls.push_back("G_FMT");
                auto* f = static_cast<v4l2_format*>(arg);
                f->fmt.pix.width = n.cur_width;
                f->fmt.pix.height = n.cur_height;
                f->fmt.pix.pixelformat = n.cur_fourcc;
                return 0;
            }
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                // Recorded before the adjustment, so the log shows the size that was asked for and
                // not the one granted.
                calls.push_back(fmt::format("S_FMT {}x{}", f->fmt.pix.width, f->fmt.pix.height));
                // The call still succeeds when the size is replaced, as V4L2 allows, so a caller
                // has to compare the returned size with its own.
                if (n.adjust_sizes) {
                    f->fmt.pix.width = 640;
                    f->fmt.pix.height = 480;
                }
                n.cur_width = f->fmt.pix.width;
                n.cur_height = f->fmt.pix.height;
                n.cur_fourcc = f->fmt.pix.pixelformat;
                return 0;
            }
            case VIDIOC_G_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                p->parm.capture.timeperframe = {1, n.cur_rate};
                return 0;
            }
            case VIDIOC_S_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                calls.push_back(fmt::format(
                    "S_PARM {}/{}", p->parm.capture.timeperframe.numerator, p->parm.capture.timeperframe.denominator));
                // Takes the denominator as the rate, which holds for a numerator of 1: 1/15 is
                // stored as 15.
                n.cur_rate = p->parm.capture.timeperframe.denominator;
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                calls.push_back(fmt::format("REQBUFS {}", r->count));
                EXPECT_EQ(r->memory, V4L2_MEMORY_MMAP);
                // Count 4 makes four zeroed buffers of 64 bytes; count 0 drops them all and ends
                // the mapped pointers.
                buffers.assign(r->count, std::vector<std::uint8_t>(64, 0));
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                calls.push_back(fmt::format("QUERYBUF {}", b->index));
                b->length = 64;
                // Gives each buffer a distinct offset that mmap divides back into an index: buffer
                // 3 gets 12288, and 12288 / 4096 is 3 again.
                b->m.offset = b->index * 4096;
                return 0;
            }
            case VIDIOC_QBUF: calls.push_back(fmt::format("QBUF {}", static_cast<v4l2_buffer*>(arg)->index)); return 0;
            case VIDIOC_DQBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                // Hands the buffers out in turn, 0 to 3 and then 0 again. Needs a REQBUFS with a
                // count above 0 beforehand, since it divides by the number of buffers.
                b->index = next_dq % buffers.size();
                // next_frame has to fit into the 64 bytes of a buffer. Bytes beyond it keep their
                // old content, and bytesused tells where the frame ends.
                std::copy(next_frame.begin(), next_frame.end(), buffers[b->index].begin());
                b->bytesused = static_cast<std::uint32_t>(next_frame.size());
                calls.push_back(fmt::format("DQBUF {}", b->index));
                ++next_dq;
                return 0;
            }
            case VIDIOC_STREAMON: calls.push_back("STREAMON"); return 0;
            case VIDIOC_STREAMOFF: calls.push_back("STREAMOFF"); return 0;
        }
        return -ENOTTY;
    }
    void* mmap(std::size_t length, int, off_t offset) override {
        calls.push_back(fmt::format("mmap {} at {}", length, offset));
        return buffers.at(static_cast<std::size_t>(offset / 4096)).data();
    }
    void munmap(void*, std::size_t) override { calls.push_back("munmap"); }
    // The old value is tested before the decrement: with 1 the wait succeeds once, and the
    // following one returns 0, a timeout.
    int wait_readable(int fd, int) override { return node_of(fd).frames_ready-- > 0 ? 1 : 0; }
};

// Gray is left out, so tests can ask for a format that typical_scope does not have.
constexpr PixelFormat kAll[] = {
    PixelFormat::Mjpeg, PixelFormat::Yuyv, PixelFormat::Nv12, PixelFormat::RawRgb, PixelFormat::RawBgr};

// The current format stays at Node's default, 640x480 YUYV at 30, which is among the formats
// listed here, so opening with kAll has no need to change it.
Node typical_scope() {
    Node n;
    n.formats = {
        {V4L2_PIX_FMT_MJPEG, {{1280, 720, {30, 15}}, {640, 480, {30}}}},
        {V4L2_PIX_FMT_H264, {{1920, 1080, {30}}}},  // not a format we read: never offered
        {V4L2_PIX_FMT_YUYV, {{640, 480, {30, 30, 10}}}},
    };
    return n;
}

std::vector<std::string> since(const std::vector<std::string>& calls, std::size_t from) {
    return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
}

}  // namespace

// Node 1 opens but lacks the capture capability, and node 2 fails with ENODEV; neither turns the
// listing into an error. The index comes from the number in the path, so video12 is 12 and not its
// place in the list.
TEST(V4l2Backend, ListsOnlyCaptureNodesByNumberAndSkipsVanishedOnes) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"] = typical_scope();
    io->nodes["/dev/video1"].caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;  // the scope's metadata node
    io->nodes["/dev/video2"].open_error = ENODEV;                                // unplugged mid-listing
    io->nodes["/dev/video12"].card = "Otoscope";
    V4l2CameraBackend backend(io);
    auto devices = backend.list_devices();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].name, "Scope");
    EXPECT_EQ((*devices)[0].index, DeviceIndex(std::uint32_t{0}));
    EXPECT_EQ((*devices)[1].name, "Otoscope");
    EXPECT_EQ((*devices)[1].index, DeviceIndex(std::uint32_t{12}));
    EXPECT_TRUE(io->open_fds.empty()) << "every probed node is closed again";
}

// EACCES is treated differently from ENODEV: one forbidden node fails the whole listing, and the
// user gets to see why.
TEST(V4l2Backend, NodeTheUserMayNotOpenFailsTheListingWithTheSystemText) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"].open_error = EACCES;
    V4l2CameraBackend backend(io);
    auto devices = backend.list_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error(), "Unable to open /dev/video0: Permission denied");
}

TEST(V4l2Backend, FormatsComeFromEnumerationFilteredToAllowedPixelFormats) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"] = typical_scope();
    V4l2CameraBackend backend(io);
    auto camera = backend.open(std::uint32_t{0}, kAll);
    ASSERT_TRUE(camera) << camera.error();
    auto formats = (*camera)->compatible_formats();
    ASSERT_TRUE(formats) << formats.error();
    const std::vector<CameraFormat> expected = {
        {1280, 720, 30, PixelFormat::Mjpeg},
        {1280, 720, 15, PixelFormat::Mjpeg},
        {640, 480, 30, PixelFormat::Mjpeg},
        {640, 480, 30, PixelFormat::Yuyv},
        {640, 480, 10, PixelFormat::Yuyv},  // a repeated rate is listed once
    };
    // The order counts in this comparison: formats, sizes and rates appear as the node lists them,
    // with H264 gone and the second YUYV 30 dropped.
    EXPECT_EQ(*formats, expected);

    auto mjpeg = (*camera)->frame_rates_by_resolution(PixelFormat::Mjpeg);
    ASSERT_TRUE(mjpeg);
    EXPECT_EQ((*mjpeg)[(Resolution{1280, 720})], (std::vector<std::uint32_t>{30, 15}));
    auto gray = (*camera)->frame_rates_by_resolution(PixelFormat::Gray);
    ASSERT_FALSE(gray);
    EXPECT_EQ(gray.error(), "The camera does not offer GRAY.");
    EXPECT_EQ((*camera)->active_format(), (CameraFormat{640, 480, 30, PixelFormat::Yuyv}));
}

TEST(V4l2Backend, StepwiseSizesOfferBothEndsOfTheRange) {
    auto io = std::make_shared<ScriptedIo>();
    Node n;
    n.formats = {{V4L2_PIX_FMT_RGB24, {{1920, 1080, {60}}, {320, 240, {60}}}, true}};
    // Makes the current format an allowed one, so opening does not also have to switch formats.
    n.cur_fourcc = V4L2_PIX_FMT_RGB24;
    io->nodes["/dev/video0"] = n;
    V4l2CameraBackend backend(io);
    auto camera = backend.open(std::uint32_t{0}, kAll);
    ASSERT_TRUE(camera) << camera.error();
    auto rates = (*camera)->frame_rates_by_resolution(PixelFormat::RawRgb);
    ASSERT_TRUE(rates) << rates.error();
    EXPECT_EQ(rates->size(), 2u);
    EXPECT_TRUE(rates->contains(Resolution{1920, 1080}));
    EXPECT_TRUE(rates->contains(Resolution{320, 240}));
}

TEST(V4l2Backend, OpenSwitchesAwayFromAPixelFormatThatIsNotAllowed) {
    auto io = std::make_shared<ScriptedIo>();
    Node n = typical_scope();
    n.cur_fourcc = V4L2_PIX_FMT_H264;
    io->nodes["/dev/video0"] = n;
    V4l2CameraBackend backend(io);
    auto camera = backend.open(std::uint32_t{0}, kAll);
    ASSERT_TRUE(camera) << camera.error();
    // The node was set to H264, so opening has to choose: the expected format is the first one
    // typical_scope lists, at its first size and rate.
    EXPECT_EQ((*camera)->active_format(), (CameraFormat{1280, 720, 30, PixelFormat::Mjpeg}));

    const PixelFormat only_gray[] = {PixelFormat::Gray};
    auto none = backend.open(std::uint32_t{0}, only_gray);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "The camera offers none of the requested pixel formats.");
}

TEST(V4l2Backend, OpenFailuresCarryTheNodeAndSystemText) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"].open_error = EBUSY;
    io->nodes["/dev/video1"].caps = V4L2_CAP_VIDEO_OUTPUT;
    V4l2CameraBackend backend(io);
    EXPECT_EQ(backend.open(std::uint32_t{0}, kAll).error(), "Unable to open /dev/video0: Device or resource busy");
    EXPECT_EQ(backend.open(std::uint32_t{1}, kAll).error(), "/dev/video1 is not a video capture device.");
    // There is no such node in the map, so the scripted open answers ENOENT.
    EXPECT_EQ(backend.open(std::uint32_t{7}, kAll).error(), "Unable to open /dev/video7: No such file or directory");
    EXPECT_EQ(backend.open(std::string("usb-1"), kAll).error(), "V4L2 cameras are numbered; \"usb-1\" names none.");
    // Node 1 was opened before it was refused, so this also proves that the refusal path closes
    // its descriptor.
    EXPECT_TRUE(io->open_fds.empty());
}

TEST(V4l2Backend, ExactFormatIsSetOrRefused) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"] = typical_scope();
    V4l2CameraBackend backend(io);
    auto camera = backend.open(std::uint32_t{0}, kAll);
    ASSERT_TRUE(camera);
    // Marks the end of what opening recorded, so the comparison covers the calls of
    // set_exact_format alone.
    const std::size_t mark = io->calls.size();
    ASSERT_TRUE((*camera)->set_exact_format({1280, 720, 15, PixelFormat::Mjpeg}));
    EXPECT_EQ(since(io->calls, mark), (std::vector<std::string>{"S_FMT 1280x720", "S_PARM 1/15"}));
    EXPECT_EQ((*camera)->active_format(), (CameraFormat{1280, 720, 15, PixelFormat::Mjpeg}));

    // Changes the node behind the camera that is already open; the next S_FMT answers 640x480 to a
    // request for 1280x720.
    io->nodes["/dev/video0"].adjust_sizes = true;  // the driver answers with another size
    auto refused = (*camera)->set_exact_format({1280, 720, 30, PixelFormat::Mjpeg});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "/dev/video0 did not accept the format 1280x720@30FPS, MJPEG.");
}

TEST(V4l2Backend, StreamingMapsQueuesReadsAndReleasesInOrder) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"] = typical_scope();
    V4l2CameraBackend backend(io);
    {
        auto camera = backend.open(std::uint32_t{0}, kAll);
        ASSERT_TRUE(camera);
        std::size_t mark = io->calls.size();
        ASSERT_TRUE((*camera)->open_stream());
        // Each buffer is queried, mapped and queued before the next one, and streaming starts once
        // all four are queued.
        std::vector<std::string> expected = {"REQBUFS 4"};
        for (int i = 0; i < 4; ++i) {
            expected.push_back(fmt::format("QUERYBUF {}", i));
            expected.push_back(fmt::format("mmap 64 at {}", i * 4096));
            expected.push_back(fmt::format("QBUF {}", i));
        }
        expected.push_back("STREAMON");
        EXPECT_EQ(since(io->calls, mark), expected);

        mark = io->calls.size();
        io->next_frame = {9, 8, 7, 6};
        auto frame = (*camera)->read_frame();
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(frame->data, (std::vector<std::uint8_t>{9, 8, 7, 6})) << "only the bytes in use are copied";
        EXPECT_EQ(frame->width, 640u);
        EXPECT_EQ(frame->pixel_format, PixelFormat::Yuyv);
        // The buffer goes back to the driver as part of the same read. Without that, four reads
        // would leave the driver with nothing to fill.
        EXPECT_EQ(since(io->calls, mark), (std::vector<std::string>{"DQBUF 0", "QBUF 0"}));

        io->nodes["/dev/video0"].frames_ready = 0;
        auto late = (*camera)->read_frame();
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(), "Timed out waiting for a frame from /dev/video0.");
        mark = io->calls.size();
        // Dropping the handle while streaming stops the stream and releases everything.
        camera->reset();
        // Unmapping comes before REQBUFS 0, because the driver can free its buffers only when no
        // mapping holds them; the descriptor is needed until then and closes last.
        EXPECT_EQ(
            since(io->calls, mark),
            (std::vector<std::string>{"STREAMOFF", "munmap", "munmap", "munmap", "munmap", "REQBUFS 0", "close"}));
    }
    EXPECT_TRUE(io->open_fds.empty());
}

TEST(V4l2Backend, FormatCannotChangeWhileStreaming) {
    auto io = std::make_shared<ScriptedIo>();
    io->nodes["/dev/video0"] = typical_scope();
    V4l2CameraBackend backend(io);
    auto camera = backend.open(std::uint32_t{0}, kAll);
    ASSERT_TRUE(camera);
    EXPECT_FALSE((*camera)->read_frame()) << "no stream yet";
    ASSERT_TRUE((*camera)->open_stream());
    // Refused while the buffers are in use; the same request succeeds below once the stream has
    // stopped.
    EXPECT_FALSE((*camera)->set_exact_format({1280, 720, 30, PixelFormat::Mjpeg}));
    ASSERT_TRUE((*camera)->stop_stream());
    EXPECT_TRUE((*camera)->set_exact_format({1280, 720, 30, PixelFormat::Mjpeg}));
}
