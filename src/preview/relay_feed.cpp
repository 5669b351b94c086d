#include "preview/relay_feed.hpp"

#include <csignal>

#include <fmt/format.h>

#include "preview/relay.hpp"
#include "util/log.hpp"

namespace tarnivell::preview {

RelayFeed::RelayFeed(platform::Child child, std::vector<std::string> argv, platform::SpawnOptions options)
    : child_(std::move(child)), argv_(std::move(argv)), options_(std::move(options)) {}

void RelayFeed::stop() {
    std::optional<platform::Child> child;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        child.swap(child_);
        next_output_ = platform::Fd();
    }
    if (child) {
        child->kill();
        child->wait();
    }
}

std::optional<pid_t> RelayFeed::pid() const {
    std::lock_guard lock(mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
}

std::optional<RelayFeed::Restarted> RelayFeed::restart(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    if (stopped_ || !child_) return std::nullopt;
    auto fresh = platform::spawn(argv_, options_);
    if (!fresh) {
        log::write(fmt::format("[preview] RTSP preview not restarted for its new picture size {} {}",
                               log::kv("session_id", session_id),
                               log::kv("error", fresh.error().message)));
        return std::nullopt;
    }
    // The output is handed over before the ended ffmpeg's output ends, so the
    // relay thread finds it there when it reaches that end.
    next_output_ = fresh->take_stdout();
    Restarted out{fresh->take_stderr(), fresh->exit_watch(), std::move(*child_)};
    child_.emplace(std::move(*fresh));
    out.ended.signal(SIGTERM);
    log::write(
        fmt::format("[preview] RTSP preview restarted for its new picture size {}", log::kv("session_id", session_id)));
    return out;
}

platform::Fd RelayFeed::take_next_output() {
    std::lock_guard lock(mutex_);
    return std::move(next_output_);
}

void follow_relay_ffmpeg(const std::shared_ptr<RelayFeed>& feed, platform::Fd ffmpeg_stderr, platform::Fd exit_watch,
                         const std::string& session_id, const std::string& input_url) {
    for (;;) {
        std::optional<RelayFeed::Restarted> restarted;
        log_ffmpeg_stderr(
            std::move(ffmpeg_stderr), session_id, input_url, [&] { restarted = feed->restart(session_id); });
        if (!restarted) {
            // An ffmpeg that gives up on its own (the camera went away) is reaped
            // here at once, not only at the preview's stop, which may never come.
            platform::reap_when_ended(exit_watch);
            return;
        }
        // Its error output has reached its end: it has ended, or is about to.
        if (!restarted->ended.wait_for(std::chrono::seconds(5))) restarted->ended.kill();
        restarted->ended.wait();
        ffmpeg_stderr = std::move(restarted->stderr_fd);
        exit_watch = std::move(restarted->exit_watch);
    }
}

}  // namespace tarnivell::preview
