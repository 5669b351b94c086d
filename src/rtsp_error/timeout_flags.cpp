/*
 * Finds out which socket time-out flag a given ffmpeg takes by running it and reading its error
 * output. Answers are shared between threads in a map under a mutex, which is not held while
 * ffmpeg runs.
 */
#include "rtsp_error/timeout_flags.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "platform/process.hpp"
#include "util/text.hpp"

namespace tarnivell::rtsp_error {

bool rejects_timeout_flag(std::string_view error_output, std::string_view flag) {
    const std::string lower = util::to_lower(error_output);
    // "-rw_timeout" gives "rw_timeout". The min keeps substr in range for a flag of hyphens only,
    // whose name is then empty.
    const std::string name = util::to_lower(flag.substr(std::min(flag.find_first_not_of('-'), flag.size())));
    return lower.find("option not found") != std::string::npos && lower.find(name) != std::string::npos;
}

std::optional<std::string> long_run_timeout_flag(const std::string& ffmpeg) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> known;
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(ffmpeg); it != known.end()) return it->second;
    }
    std::optional<std::string> accepted;
    for (std::string_view flag : kRtspTimeoutFlags) {
        // "-version" ends the run right after the options are split, where an
        // unknown option is refused.
        platform::RunOptions options;
        options.timeout = std::chrono::seconds(10);
        auto ran = platform::run({ffmpeg,
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  std::string(flag),
                                  std::string(kLongRunTimeoutMicros),
                                  "-version"},
                                 options);
        // Nothing is remembered on this path, so the next call asks again.
        if (!ran) return std::nullopt;  // not startable: the real start reports it
        // Only a clear rejection moves on to the next flag; a run that timed out or failed
        // otherwise counts as acceptance.
        if (!ran->timed_out && rejects_timeout_flag(util::program_text(ran->stderr_bytes), flag)) continue;
        accepted = std::string(flag);
        break;
    }
    std::lock_guard lock(mutex);
    // Two callers may probe at once; emplace keeps the first stored answer. "None accepted" is
    // stored too.
    known.emplace(ffmpeg, accepted);
    return accepted;
}

}  // namespace tarnivell::rtsp_error
