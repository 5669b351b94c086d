/*
 * Sends each log line to one replaceable sink, or to standard error while the sink is empty. A
 * single mutex guards both the sink and its use, so lines from different threads do not mix within
 * the process. Capture builds on this by installing its own sink and putting the previous one
 * back.
 */
#include "util/log.hpp"

#include <unistd.h>
#include <mutex>

namespace tarnivell::log {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

Sink& current_sink() {
    static Sink sink;
    return sink;
}

void write_stderr(std::string_view line) {
    std::string buf(line);
    buf.push_back('\n');
    const char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
        // A write may take only part of the line, so the loop continues from there.
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void write(std::string_view line) {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) {
        // The sink runs under the mutex and must not log or change the sink itself.
        current_sink()(line);
    } else {
        write_stderr(line);
    }
}

Sink set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    Sink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

struct Capture::Impl {
    mutable std::mutex mutex;
    std::string text;
};

Capture::Capture() : impl_(new Impl) {
    Impl* impl = impl_;
    previous_ = set_sink([impl](std::string_view line) {
        std::lock_guard lock(impl->mutex);
        impl->text.append(line);
        impl->text.push_back('\n');
    });
}

Capture::~Capture() {
    // Restoring first waits for a running write, so no line reaches impl_ after its deletion.
    set_sink(std::move(previous_));
    delete impl_;
}

std::string Capture::text() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->text;
}

std::string kv(std::string_view key, std::string_view value) {
    std::string out(key);
    out += "=\"";
    out += value;
    out.push_back('"');
    return out;
}

}  // namespace tarnivell::log
