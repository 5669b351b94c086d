#include "rtsp_error/media_tools.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/media_tools.hpp"
#include "rtsp_error/rtsp_error.hpp"

namespace tarnivell::rtsp_error {
namespace {

// A "-version" run that hangs means a broken tool; bound it so no lookup can
// hold its caller (and the caller's service lock) forever.
constexpr std::chrono::seconds kVersionRunLimit{10};

ToolLocator::FileState state_of(const std::string& path) {
    struct stat st{};
    ToolLocator::FileState s;
    if (::stat(path.c_str(), &st) != 0) {
        s.error = errno;
        return s;
    }
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return s;
}

// Every file a candidate can stand for: itself, or for a bare name each entry
// of the search path as the process starter walks it (an empty entry is the
// current folder).
void add_states(const std::string& candidate, std::vector<ToolLocator::FileState>& out) {
    if (candidate.find('/') != std::string::npos) {
        out.push_back(state_of(candidate));
        return;
    }
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = dirs.find(':', start);
        const std::string_view dir =
            dirs.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        out.push_back(state_of(dir.empty() ? candidate : std::string(dir) + "/" + candidate));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
}

}  // namespace

void append_rtsp_analysis_bounds(std::vector<std::string>& args) {
    for (const std::string_view arg : kRtspAnalysisBounds) args.emplace_back(arg);
}

std::vector<std::string> rtsp_jpeg_frame_command(
    const std::string& ffmpeg, const std::string& input_url,
    const std::optional<std::pair<std::string, std::string>>& timeout_flag) {
    // A decoder with frame threads holds back its first picture until as many
    // frames have come as it has threads: at one frame a second, that is as many seconds.
    std::vector<std::string> command = platform::ffmpeg_command(ffmpeg, {});
    if (timeout_flag) {
        command.push_back(timeout_flag->first);
        command.push_back(timeout_flag->second);
    }
    command.emplace_back("-flags");
    command.emplace_back("low_delay");
    append_rtsp_analysis_bounds(command);
    for (const char* arg : {"-rtsp_transport", "tcp", "-i"}) command.emplace_back(arg);
    command.push_back(input_url);
    for (const char* arg : {"-frames:v", "1", "-f", "image2pipe", "-vcodec", "mjpeg", "pipe:1"})
        command.emplace_back(arg);
    return command;
}

const std::vector<std::string>& ffmpeg_candidates() {
    static const std::vector<std::string> list{"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "ffmpeg"};
    return list;
}

const std::vector<std::string>& ffmpeg_strict_candidates() {
    static const std::vector<std::string> list{"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
    return list;
}

const std::vector<std::string>& ffprobe_candidates() {
    static const std::vector<std::string> list{"/usr/local/bin/ffprobe", "/usr/bin/ffprobe", "ffprobe"};
    return list;
}

std::optional<std::string> find_tool_lenient(std::span<const std::string> candidates) {
    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::null;
    options.stderr_mode = platform::Stdio::null;
    for (const std::string& candidate : candidates) {
        // posix_spawn reports a failed exec itself, so a started child already
        // answers the question; its output is never looked at.
        if (auto child = platform::spawn({candidate, "-version"}, options)) {
            child->kill();
            child->wait();
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_tool_strict(std::span<const std::string> candidates) {
    platform::RunOptions options;
    options.timeout = kVersionRunLimit;
    for (const std::string& candidate : candidates) {
        auto out = platform::run({candidate, "-version"}, options);
        if (out && out->success()) return candidate;
    }
    return std::nullopt;
}

ToolLocator::ToolLocator(std::vector<std::string> candidates, Rule rule)
    : candidates_(std::move(candidates)), rule_(rule) {}

std::vector<ToolLocator::FileState> ToolLocator::current_states() const {
    std::vector<FileState> states;
    for (const auto& candidate : candidates_) add_states(candidate, states);
    return states;
}

std::optional<std::string> ToolLocator::find() {
    std::lock_guard lock(mutex_);
    // Taken before the lookup, so a change while it runs is seen next time.
    auto states = current_states();
    if (remembered_ && states == states_) return found_;
    found_ = rule_ == Rule::lenient ? find_tool_lenient(candidates_) : find_tool_strict(candidates_);
    states_ = std::move(states);
    remembered_ = true;
    ++lookups_;
    return found_;
}

void ToolLocator::forget(std::string_view tool) {
    std::lock_guard lock(mutex_);
    if (found_ && *found_ == tool) remembered_ = false;
}

int ToolLocator::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

namespace {
ToolLocator& lenient_ffmpeg() {
    static ToolLocator locator(ffmpeg_candidates(), ToolLocator::Rule::lenient);
    return locator;
}
ToolLocator& strict_ffmpeg() {
    static ToolLocator locator(ffmpeg_strict_candidates(), ToolLocator::Rule::strict);
    return locator;
}
ToolLocator& lenient_ffprobe() {
    static ToolLocator locator(ffprobe_candidates(), ToolLocator::Rule::lenient);
    return locator;
}
}  // namespace

std::optional<std::string> find_ffmpeg_binary() {
    return lenient_ffmpeg().find();
}
std::optional<std::string> find_ffmpeg_binary_strict() {
    return strict_ffmpeg().find();
}
std::optional<std::string> find_ffprobe_binary() {
    return lenient_ffprobe().find();
}

void forget_tool(std::string_view tool) {
    lenient_ffmpeg().forget(tool);
    strict_ffmpeg().forget(tool);
    lenient_ffprobe().forget(tool);
}

std::string read_child_stderr(platform::Child& child) {
    platform::Fd fd = child.take_stderr();
    if (!fd) return {};
    return read_child_stderr(fd.release());
}

}  // namespace tarnivell::rtsp_error
