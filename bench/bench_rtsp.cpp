// RTSP side by side with bare ffmpeg, in one run, against the loopback test
// server (tests/peers/rtsp_server.py):
//   - start_preview to the first JPEG byte a viewer receives, vs the same
//     ffmpeg command run bare until its first JPEG byte on the pipe;
//   - an RTSP snapshot vs the bare one-frame ffmpeg command;
//   - CPU of one relay stream (ffmpeg child and our relay thread) at 6 and 30 fps.
// Prints medians and ratios; figures go into bench/README.md.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "preview/preview_service.hpp"
#include "rtsp_error/media_tools.hpp"
#include "snapshot/snapshot_service.hpp"
#include "util/log.hpp"

#include "../tests/peers/http_client.hpp"
#include "../tests/peers/rtsp_server.hpp"

using namespace tarnivell;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool has_soi(const std::string& s) { return s.find("\xff\xd8\xff") != std::string::npos; }

std::uint16_t port_of(const std::string& url) {
    auto start = std::string("http://127.0.0.1:").size();
    return static_cast<std::uint16_t>(std::stoi(url.substr(start)));
}

// Clock ticks of user plus system time of a process (from /proc).
double cpu_seconds_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text;
    std::getline(in, text);
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // after ")" the fields start at 3 (state); utime is field 14, stime 15
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double relay_first_jpeg_ms(preview::PreviewService& service, const std::string& url) {
    const auto t0 = Clock::now();
    auto handle = service.start_rtsp_mjpeg_preview("bench", url, std::nullopt, contracts::PreviewOptions{});
    if (!handle) return -1;
    testing::RawClient viewer;
    viewer.connect(port_of(*handle->stream_url));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    std::string got;
    while (!has_soi(got) && ms_since(t0) < 20000) got += viewer.read(got.size() + 4096, std::chrono::milliseconds(200));
    const double ms = ms_since(t0);
    (void)service.stop_preview("bench");
    return has_soi(got) ? ms : -1;
}

double bare_first_jpeg_ms(const std::string& url) {
    const auto t0 = Clock::now();
    auto ffmpeg = rtsp_error::find_ffmpeg_binary();
    auto child = platform::spawn(preview::relay_ffmpeg_args(*ffmpeg, url, preview::relay_filter({960, 6})));
    if (!child) return -1;
    std::string got;
    char buf[65536];
    while (!has_soi(got) && ms_since(t0) < 20000) {
        ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    const double ms = ms_since(t0);
    child->kill();
    child->wait();
    return has_soi(got) ? ms : -1;
}

struct CpuFigures {
    double ffmpeg_percent;
    double relay_percent;
    double bytes_per_second;
};

CpuFigures relay_cpu(const std::string& url, std::uint32_t fps, double seconds) {
    preview::PreviewService service;
    contracts::PreviewOptions options;
    options.fps = fps;
    auto handle = service.start_rtsp_mjpeg_preview("cpu", url, std::nullopt, options);
    if (!handle) return {};
    const pid_t pid = service.rtsp_children.at("cpu").pid();
    testing::RawClient viewer;
    viewer.connect(port_of(*handle->stream_url));
    viewer.send("GET / HTTP/1.1\r\n\r\n");
    std::string got;
    while (!has_soi(got)) got += viewer.read(got.size() + 4096, std::chrono::milliseconds(200));
    // Steady state: measure over the window while a viewer drains the stream.
    const double ff0 = cpu_seconds_of(pid);
    const double own0 = own_cpu_seconds();
    const auto t0 = Clock::now();
    std::size_t bytes = 0;
    while (ms_since(t0) < seconds * 1000) bytes += viewer.read(SIZE_MAX, std::chrono::milliseconds(100)).size();
    const double wall = ms_since(t0) / 1000;
    CpuFigures f{100 * (cpu_seconds_of(pid) - ff0) / wall, 100 * (own_cpu_seconds() - own0) / wall,
                 static_cast<double>(bytes) / wall};
    (void)service.stop_preview("cpu");
    return f;
}

}  // namespace

int main() {
    log::set_sink([](std::string_view) {});  // keep the figures readable
    auto server = testing::RtspTestServer::start({.size = "1280x720", .fps = 30});
    if (!server) {
        std::fprintf(stderr, "RTSP test server: %s\n", server.error().c_str());
        return 1;
    }
    const std::string url = server->url();
    constexpr int kRounds = 5;

    std::vector<double> relay, bare, snap, bare_snap, lookup;
    preview::PreviewService service;
    snapshot::SnapshotService snapshots;
    const auto ffmpeg = rtsp_error::find_ffmpeg_binary_strict();
    for (int i = 0; i < kRounds; ++i) {  // interleaved, so load drifts hit both alike
        relay.push_back(relay_first_jpeg_ms(service, url));
        bare.push_back(bare_first_jpeg_ms(url));
        auto t0 = Clock::now();
        (void)rtsp_error::find_ffmpeg_binary_strict();
        lookup.push_back(ms_since(t0));
        t0 = Clock::now();
        auto bytes = snapshots.capture_rtsp_snapshot_bytes(url, std::nullopt, "jpg");
        snap.push_back(bytes ? ms_since(t0) : -1);
        t0 = Clock::now();
        platform::RunOptions o;
        o.timeout = std::chrono::seconds(10);
        auto out = platform::run(snapshot::snapshot_ffmpeg_args(*ffmpeg, url), o);
        bare_snap.push_back(out && out->success() ? ms_since(t0) : -1);
    }
    const double r = median(relay), b = median(bare), s = median(snap), bs = median(bare_snap);
    std::printf("RTSP test stream 1280x720 at 30 fps, %d interleaved rounds, medians\n", kRounds);
    std::printf("%-44s %9.1f ms\n", "start_preview -> first JPEG at the viewer", r);
    std::printf("%-44s %9.1f ms\n", "bare relay ffmpeg -> first JPEG on its pipe", b);
    std::printf("%-44s %9.3f\n", "ratio relay / bare", r / b);
    std::printf("%-44s %9.1f ms\n", "RTSP snapshot (capture_rtsp_snapshot_bytes)", s);
    std::printf("%-44s %9.1f ms\n", "bare one-frame ffmpeg", bs);
    std::printf("%-44s %9.3f\n", "ratio snapshot / bare", s / bs);
    std::printf("%-44s %9.1f ms\n", "of which the strict ffmpeg lookup", median(lookup));
    for (std::uint32_t fps : {6u, 30u}) {
        auto f = relay_cpu(url, fps, 5.0);
        std::printf("relay at %2u fps: ffmpeg %5.1f %% CPU, relay thread (whole bench process) %5.2f %% CPU, %.0f KiB/s\n",
                    fps, f.ffmpeg_percent, f.relay_percent, f.bytes_per_second / 1024);
    }
    return 0;
}
