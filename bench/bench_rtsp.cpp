// The RTSP side against bare ffmpeg, in one run, on the loopback test server
// (tests/peers/rtsp_server.py, H.264 at 30 fps with a key frame every second):
//   - an RTSP snapshot (capture_rtsp_snapshot_bytes) at 720p and 1080p, vs the
//     same one-frame ffmpeg command run bare;
//   - start_preview (the command, with its locks) to the end of the first JPEG
//     a viewer receives, vs the relay's ffmpeg command run bare until the end
//     of the first JPEG on its pipe;
//   - four start_preview calls at once to the last of their first JPEGs, vs
//     four bare relay ffmpegs started at once;
//   - CPU of one relay stream (ffmpeg child and our relay thread) at 6 and 30 fps.
// The bare side's clock starts when its ffmpeg is started: the tool was looked
// up beforehand, once. Our side's lookups are part of what it costs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/app_state.hpp"
#include "commands/preview.hpp"
#include "platform/process.hpp"
#include "preview/preview_service.hpp"
#include "ratio.hpp"
#include "rtsp_error/media_tools.hpp"
#include "snapshot/snapshot_service.hpp"
#include "util/log.hpp"

#include "../tests/peers/rtsp_server.hpp"

using namespace tarnivell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kFrameLimit = std::chrono::seconds(20);

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The end of the first whole JPEG in what has arrived so far.
bool has_whole_jpeg(const std::string& s) {
    const auto start = s.find("\xff\xd8\xff");
    return start != std::string::npos && s.find("\xff\xd9", start + 3) != std::string::npos;
}

// Reads `fd` until a whole JPEG has arrived; the time since t0, or -1.
double read_first_jpeg(int fd, Clock::time_point t0) {
    std::string got;
    char buf[65536];
    while (!has_whole_jpeg(got) && Clock::now() - t0 < kFrameLimit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return has_whole_jpeg(got) ? ms_since(t0) : -1;
}

// A viewer of the relay: connects, asks, and waits for the first JPEG.
double view_first_jpeg(const std::string& stream_url, Clock::time_point t0) {
    const auto port = static_cast<std::uint16_t>(std::stoi(stream_url.substr(std::string("http://127.0.0.1:").size())));
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return -1;
    return read_first_jpeg(fd.get(), t0);
}

// The relay's own ffmpeg command, run bare: from its start to its first JPEG.
double bare_relay_first_jpeg(const std::string& ffmpeg, const std::string& url, Clock::time_point t0) {
    platform::SpawnOptions options;
    options.stderr_mode = platform::Stdio::null;
    auto child = platform::spawn(preview::relay_ffmpeg_args(ffmpeg, url, preview::relay_filter({960, 6})), options);
    if (!child) return -1;
    const double ms = read_first_jpeg(child->stdout_fd(), t0);
    child->kill();
    child->wait();
    return ms;
}

// The app's state in a private HOME, with `count` RTSP sessions on the server.
struct BenchApp {
    explicit BenchApp(const std::string& url, int count) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnivell-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        home = tmpl;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        state = std::make_unique<commands::AppState>();
        for (int i = 0; i < count; ++i) {
            auto session = state->camera.lock()->open_rtsp_source(
                url, std::nullopt, fmt::format("rtsp:bench-{}", i), std::nullopt);
            if (!session) std::abort();
            sessions.push_back(session->session_id);
        }
    }
    ~BenchApp() {
        state.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
    std::unique_ptr<commands::AppState> state;
    std::vector<std::string> sessions;
};

double preview_first_jpeg(BenchApp& app, const std::string& session) {
    const auto t0 = Clock::now();
    auto handle = commands::start_preview(session, contracts::PreviewOptions{}, *app.state);
    const double ms = handle && handle->stream_url ? view_first_jpeg(*handle->stream_url, t0) : -1;
    (void)commands::stop_preview(session, *app.state);
    return ms;
}

// `n` starts at once, each on its own thread; the time to the last first JPEG.
template <class Start>
double all_at_once(int n, Start start) {
    std::barrier go(n + 1);
    std::vector<double> times(static_cast<std::size_t>(n), -1);
    Clock::time_point t0;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            times[static_cast<std::size_t>(i)] = start(i, t0);
        });
    }
    t0 = Clock::now();
    go.arrive_and_wait();
    for (auto& t : threads) t.join();
    double last = 0;
    for (double t : times) last = t < 0 ? -1 : (last < 0 ? last : std::max(last, t));
    return last;
}

double snapshot_ms(const snapshot::SnapshotService& service, const std::string& url) {
    const auto t0 = Clock::now();
    auto bytes = service.capture_rtsp_snapshot_bytes(url, std::nullopt, "jpg");
    return bytes ? ms_since(t0) : -1;
}

double bare_snapshot_ms(const std::string& ffmpeg, const std::string& url) {
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(10);
    const auto t0 = Clock::now();
    auto out = platform::run(snapshot::snapshot_ffmpeg_args(ffmpeg, url), options);
    return out && out->success() && !out->stdout_bytes.empty() ? ms_since(t0) : -1;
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

void relay_cpu(const std::string& url, std::uint32_t fps, double seconds) {
    preview::PreviewService service;
    contracts::PreviewOptions options;
    options.fps = fps;
    auto handle = service.start_rtsp_mjpeg_preview("cpu", url, std::nullopt, options);
    if (!handle) return;
    const auto relay_pid = service.relay_child_pid_for_tests("cpu");
    if (!relay_pid) return;
    const pid_t pid = *relay_pid;
    const auto port =
        static_cast<std::uint16_t>(std::stoi(handle->stream_url->substr(std::string("http://127.0.0.1:").size())));
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    (void)::send(fd.get(), "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
    if (read_first_jpeg(fd.get(), Clock::now()) < 0) return;
    // Steady state: measured over the window while a viewer drains the stream.
    const double ff0 = cpu_seconds_of(pid);
    const double own0 = own_cpu_seconds();
    const auto t0 = Clock::now();
    std::size_t bytes = 0;
    char buf[65536];
    while (ms_since(t0) < seconds * 1000) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
    }
    const double wall = ms_since(t0) / 1000;
    std::printf(
        "  relay at %2u fps: ffmpeg %5.1f %% CPU, relay thread (whole bench process) %5.2f %% CPU, %.0f KiB/s\n",
        fps,
        100 * (cpu_seconds_of(pid) - ff0) / wall,
        100 * (own_cpu_seconds() - own0) / wall,
        static_cast<double>(bytes) / wall / 1024);
    (void)service.stop_preview("cpu");
}

}  // namespace

int main(int argc, char** argv) {
    log::set_sink([](std::string_view) {});  // keep the figures readable
    // [rounds] [warm-up rounds] [seconds of each relay CPU reading]: the suite's quick run
    // walks every road once with `1 0 1`; the figures want the defaults.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int warm_ups = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;
    const double relay_seconds = argc > 3 ? std::max(0.5, std::atof(argv[3])) : 5.0;
    // The bare side's tools, looked up once, outside every measurement.
    const auto strict = rtsp_error::find_tool_strict(rtsp_error::ffmpeg_strict_candidates());
    const auto lenient = rtsp_error::find_tool_lenient(rtsp_error::ffmpeg_candidates());
    if (!strict || !lenient) {
        std::fprintf(stderr, "no ffmpeg\n");
        return 1;
    }
    snapshot::SnapshotService snapshots;

    bench::RatioTable table("RTSP against bare ffmpeg (loopback test server, H.264 at 30 fps, key frame every second)");
    for (int round = 1 - warm_ups; round <= rounds; ++round) {  // rounds up to 0 warm up and are not counted
        // Fresh servers each round: GStreamer's shared media now and then
        // fails an assertion when many clients come and go, and a round
        // should not inherit a dead server.
        auto hd = testing::RtspTestServer::start({.size = "1280x720", .fps = 30});
        auto full_hd = testing::RtspTestServer::start({.size = "1920x1080", .fps = 30});
        if (!hd || !full_hd) {
            std::fprintf(stderr, "RTSP test server: %s\n", (!hd ? hd.error() : full_hd.error()).c_str());
            return 1;
        }
        BenchApp app(hd->url(), 4);
        // Each round alternates which side goes first, so neither always meets a warm server.
        const bool ours_first = round % 2 == 0;
        auto pair = [&](const char* row, auto ours, auto bare) {
            double o = 0, b = 0;
            if (ours_first) {
                o = ours();
                b = bare();
            } else {
                b = bare();
                o = ours();
            }
            if (round > 0) table.add(row, o, b);
        };
        pair(
            "RTSP snapshot 720p",
            [&] { return snapshot_ms(snapshots, hd->url()); },
            [&] { return bare_snapshot_ms(*strict, hd->url()); });
        pair(
            "RTSP snapshot 1080p",
            [&] { return snapshot_ms(snapshots, full_hd->url()); },
            [&] { return bare_snapshot_ms(*strict, full_hd->url()); });
        pair(
            "start_preview -> first JPEG at the viewer",
            [&] { return preview_first_jpeg(app, app.sessions[0]); },
            [&] { return bare_relay_first_jpeg(*lenient, hd->url(), Clock::now()); });
        pair(
            "4 start_preview at once -> last first JPEG",
            [&] {
                const double ms = all_at_once(4, [&](int i, Clock::time_point t0) {
                    auto handle = commands::start_preview(
                        app.sessions[static_cast<std::size_t>(i)], contracts::PreviewOptions{}, *app.state);
                    return handle && handle->stream_url ? view_first_jpeg(*handle->stream_url, t0) : -1;
                });
                for (const auto& session : app.sessions) (void)commands::stop_preview(session, *app.state);
                return ms;
            },
            [&] {
                return all_at_once(
                    4, [&](int, Clock::time_point t0) { return bare_relay_first_jpeg(*lenient, hd->url(), t0); });
            });
    }
    table.print();

    // What a lookup costs when it has to run the tool (the first call of each kind).
    auto t0 = Clock::now();
    (void)rtsp_error::find_tool_strict(rtsp_error::ffmpeg_strict_candidates());
    const double strict_ms = ms_since(t0);
    t0 = Clock::now();
    (void)rtsp_error::find_tool_lenient(rtsp_error::ffmpeg_candidates());
    std::printf("  an ffmpeg lookup that runs the tool: strict %.1f ms, lenient %.1f ms\n", strict_ms, ms_since(t0));
    auto hd = testing::RtspTestServer::start({.size = "1280x720", .fps = 30});
    if (!hd) return 1;
    for (std::uint32_t fps : {6u, 30u}) relay_cpu(hd->url(), fps, relay_seconds);
    return 0;
}
