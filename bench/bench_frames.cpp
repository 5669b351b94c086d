// A local camera's first frame, side by side with libjpeg alone: a 1080p YUYV
// or NV12 frame through capture_frame_data_url (RGB conversion, the resize to
// 1280x720, JPEG at quality 82, the data URL) against libjpeg encoding the same
// frame's RGB at its own size and quality. The frames are ffmpeg's test
// pattern with sensor-like noise, which JPEG finds about as hard as a camera's.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/frame_convert.hpp"
#include "camera/preview_frames.hpp"
#include "platform/jpeg_codec.hpp"
#include "platform/process.hpp"
#include "ratio.hpp"
#include "util/log.hpp"

using namespace tarnivell;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A camera that has one frame to give, as often as it is read.
class OneFrameCamera final : public platform::CameraHandle {
public:
    explicit OneFrameCamera(platform::Frame frame) : frame_(std::move(frame)) {}
    platform::CameraResult<std::vector<platform::CameraFormat>> compatible_formats() override { return {}; }
    platform::CameraResult<platform::FrameRatesByResolution> frame_rates_by_resolution(platform::PixelFormat) override {
        return {};
    }
    platform::CameraFormat active_format() override { return {frame_.width, frame_.height, 30, frame_.pixel_format}; }
    platform::CameraStatus set_exact_format(const platform::CameraFormat&) override { return {}; }
    platform::CameraStatus open_stream() override { return {}; }
    platform::CameraResult<platform::Frame> read_frame() override { return frame_; }
    platform::CameraStatus stop_stream() override { return {}; }

private:
    platform::Frame frame_;
};

std::optional<platform::Frame> test_frame(const char* ffmpeg_format, platform::PixelFormat format) {
    auto out = platform::run({"ffmpeg",
                              "-nostdin",
                              "-v",
                              "error",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=1920x1080:rate=1,noise=alls=10:allf=t",
                              "-frames:v",
                              "1",
                              "-pix_fmt",
                              ffmpeg_format,
                              "-f",
                              "rawvideo",
                              "pipe:1"});
    if (!out || !out->success()) return std::nullopt;
    return platform::Frame{
        1920, 1080, format, std::vector<std::uint8_t>(out->stdout_bytes.begin(), out->stdout_bytes.end())};
}

}  // namespace

int main() {
    log::set_sink([](std::string_view) {});
    bench::RatioTable table("local first frame, 1080p -> 1280x720 JPEG data URL vs libjpeg on the frame alone");
    struct Source {
        const char* name;
        std::optional<platform::Frame> frame;
    } sources[] = {{"YUYV 1080p", test_frame("yuyv422", platform::PixelFormat::Yuyv)},
                   {"NV12 1080p", test_frame("nv12", platform::PixelFormat::Nv12)}};
    constexpr int kRounds = 21;
    for (auto& source : sources) {
        if (!source.frame) {
            std::fprintf(stderr, "ffmpeg could not make the %s test frame\n", source.name);
            return 1;
        }
        OneFrameCamera camera(*source.frame);
        const auto rgb = camera::frame_to_rgb(*source.frame);
        for (int round = 0; round < kRounds; ++round) {  // interleaved, so load drifts hit both alike
            auto t0 = Clock::now();
            auto url = camera::capture_frame_data_url(camera, {1, std::chrono::milliseconds(0)});
            const double ours = url ? ms_since(t0) : -1;
            t0 = Clock::now();
            auto jpeg = platform::encode_jpeg_rgb(*rgb, 82);
            const double bare = jpeg ? ms_since(t0) : -1;
            if (round > 0) table.add(std::string(source.name) + " -> data URL", ours, bare);  // the first warms up
        }
    }
    table.print();
    return 0;
}
