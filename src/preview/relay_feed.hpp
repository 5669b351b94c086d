#pragma once

// The ffmpeg of one relay, shared by the preview service and the relay's two
// threads. ffmpeg 5.1 keeps its MJPEG encoder at the first picture size and
// squeezes every later picture into it, so a camera whose picture size is
// changed in its settings gets a fresh ffmpeg, whose output the relay thread
// goes on handing to the same viewer.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tarnivell::preview {

class RelayFeed {
public:
    RelayFeed(platform::Child child, std::vector<std::string> argv, platform::SpawnOptions options);

    // The preview was stopped or replaced: the running ffmpeg is killed and
    // reaped, and none is started again.
    void stop();
    std::optional<pid_t> pid() const;

    // Starts ffmpeg afresh: the new one's output waits for the relay thread
    // (take_next_output), and its error output and exit watch are returned
    // for the caller to read; the ended ffmpeg (asked to finish with SIGTERM,
    // so its last picture is written whole) is returned for the caller to
    // reap once it has read its error output to the end. None when the feed
    // was stopped or the start failed.
    struct Restarted {
        platform::Fd stderr_fd;
        platform::Fd exit_watch;
        platform::Child ended;
    };
    std::optional<Restarted> restart(const std::string& session_id);
    // The output of the ffmpeg started last by restart(), once.
    platform::Fd take_next_output();

private:
    mutable std::mutex mutex_;
    std::optional<platform::Child> child_;
    std::vector<std::string> argv_;
    platform::SpawnOptions options_;
    bool stopped_ = false;
    platform::Fd next_output_;
};

// The body of a relay's error-output thread: logs what its ffmpeg says
// (log_ffmpeg_stderr) and, at a change of the picture size, restarts it
// through the feed and goes on with the new one's error output; reaps each
// ffmpeg when it has ended.
void follow_relay_ffmpeg(const std::shared_ptr<RelayFeed>& feed, platform::Fd ffmpeg_stderr, platform::Fd exit_watch,
                         const std::string& session_id, const std::string& input_url);

}  // namespace tarnivell::preview
