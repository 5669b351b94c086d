/*
 * Starts child processes, feeds and drains their pipes, and reaps them. spawn turns an argument
 * vector and options into a ChildPlan, hands it to start_child and wraps the resulting pid, pidfd
 * and pipe ends in a Child. A Child signals and reaps through its pidfd when it has one and by pid
 * otherwise, and keeps the first exit status in status_, after which it neither signals nor waits
 * again. run is built on spawn: one poll loop moves input and output until the pipes close, the
 * child ends or the deadline passes, then the child is reaped.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/process_spawner.hpp"
#include "util/os.hpp"

extern char** environ;

namespace tarnivell::platform {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", util::errno_text(error), error);
}

namespace {

ProcessError os_error(int error) {
    return ProcessError{error, os_error_text(error)};
}

// A negative result is no failure for spawn: the Child then works by pid, with short sleeps in
// place of a poll on the pidfd.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// None means still running and can come only from the WNOHANG form; a blocking call gives a status
// in every case, which Child::wait relies on when it dereferences the result.
std::optional<ExitStatus> reap(pid_t pid, bool block) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) return ExitStatus::from_wait_status(status);
        if (r == 0) return std::nullopt;
        if (errno == EINTR) continue;
        // ECHILD: someone else reaped it; report an unknown end rather than waiting forever.
        return ExitStatus{};
    }
}

#ifndef P_PIDFD
// The kernel's number for a wait by pidfd, for headers without the macro; waitid takes an enum,
// hence the cast at the call.
#define P_PIDFD 3
#endif

// Through the child's pidfd, which names that process and no other: once it is
// reaped (by its owner or by a watcher, whichever came first) its pid may be
// reused, and a signal or a wait by pid could then reach a stranger.
std::optional<ExitStatus> reap_pidfd(int pidfd, bool block) {
    for (;;) {
        // Zeroed before each call: with WNOHANG, waitid also returns 0 when the child is still
        // running, and only an si_pid left at 0 tells that case apart.
        siginfo_t info{};
        if (::waitid(
                static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | (block ? 0 : WNOHANG)) ==
            0) {
            if (info.si_pid == 0) return std::nullopt;
            ExitStatus s;
            // Only WEXITED is asked for, so anything but CLD_EXITED is death by a signal and
            // si_status holds its number: exit(3) gives code 3, a SIGKILL gives signal 9.
            if (info.si_code == CLD_EXITED)
                s.code = info.si_status;
            else
                s.signal = info.si_status;
            return s;
        }
        if (errno == EINTR) continue;
        // ECHILD: reaped already; an unknown end, as for a pid.
        return ExitStatus{};
    }
}

void signal_pidfd(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    (void)::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
#else
    (void)pidfd;
    (void)sig;
#endif
}

// Reads what is available; returns false at end of stream or on a hard error.
bool read_some(int fd, std::string& out) {
    char buf[65536];
    // Reads until the pipe is empty, so the descriptor must be non-blocking; on a blocking one the
    // read after the last chunk would hang while the writer lives.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Works on blocking and non-blocking descriptors alike. A hard error ends it like end of stream,
// with the bytes read so far; the descriptor is closed afterwards, so a second call returns an
// empty string.
std::string read_to_end(Fd& fd) {
    std::string out;
    if (!fd) return out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd.get(), POLLIN, 0};
            ::poll(&p, 1, -1);
        } else {
            break;
        }
    }
    fd.reset();
    return out;
}

struct Pipe {
    Fd read;
    Fd write;
};

std::expected<Pipe, ProcessError> make_pipe() {
    int fds[2];
    // pipe2 sets close-on-exec as the pipe is created, so a child started by another thread at
    // that moment cannot inherit an end and hold off end of stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Removal applies to inherited variables only: a name both in `removed` and in `overrides` is
// still set, since the overrides are appended last.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        // An entry without '=' gives npos, and the whole entry then counts as the name.
        const std::string_view name = entry.substr(0, eq);
        const bool replaced =
            std::any_of(overrides.begin(), overrides.end(), [&](const auto& kv) { return kv.first == name; }) ||
            std::find(removed.begin(), removed.end(), name) != removed.end();
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : overrides) env.push_back(std::string(k).append("=").append(v));
    return env;
}

}  // namespace

// Takes waitpid's encoded status: on Linux 256 is exit code 1, and 9 is death by signal 9. Any
// other state leaves both fields empty, so success() is false.
ExitStatus ExitStatus::from_wait_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor and leave -1 behind.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    reset();
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // A second reset must not close the same number again, as another open may have been given it
    // by then.
    fd_ = -1;
}

namespace {

using detail::ChildPlan;
using detail::start_child;

// The places execve is tried: the name itself when it holds a slash, else
// each folder of the search path in turn, as posix_spawnp would.
std::vector<std::string> program_candidates(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', start);
        const std::string_view folder =
            folders.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // An empty folder in the search path means the current one, so the bare name is tried:
        // "/usr/bin::/opt" with "ffmpeg" gives "/usr/bin/ffmpeg", "ffmpeg", "/opt/ffmpeg".
        out.push_back(folder.empty() ? name : std::string(folder).append("/").append(name));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

}  // namespace

std::expected<Child, ProcessError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    // Reported like a program that does not exist; the code below reads argv[0] unconditionally.
    if (argv.empty() || argv[0].empty()) return std::unexpected(os_error(ENOENT));

    // Owned here so that every return closes them. On success too our copies of the child's ends
    // must go: a write end kept open here would keep the output pipe from ever reaching end of
    // stream.
    Fd child_ends[3];
    Fd parent_ends[3];
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    ChildPlan plan;
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::inherit) continue;
        if (modes[i] == Stdio::null) {
            const int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return std::unexpected(os_error(errno));
            child_ends[i] = Fd(fd);
        } else {
            auto p = make_pipe();
            if (!p) return std::unexpected(p.error());
            if (i == 0) {
                child_ends[i] = std::move(p->read);
                parent_ends[i] = std::move(p->write);
            } else {
                child_ends[i] = std::move(p->write);
                parent_ends[i] = std::move(p->read);
            }
        }
        plan.stdio[i] = child_ends[i].get();
    }
    // A descriptor meant for 1 or 2 that sits at a lower standard number would
    // be replaced by the dup2 before it: each goes above 2 first.
    for (int i = 0; i < 3; ++i) {
        if (plan.stdio[i] < 0 || plan.stdio[i] > 2 || plan.stdio[i] == i) continue;
        const int moved = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(os_error(errno));
        // The assignment closes the low-numbered original. Example: if our own descriptor 0 was
        // closed, the end meant for 1 may have landed on 0, and it now sits at 3 or above.
        child_ends[i] = Fd(moved);
        plan.stdio[i] = moved;
    }
    if (options.cwd) plan.cwd = options.cwd->c_str();
    plan.ends_with_us = options.ends_with_us;

    plan.programs = program_candidates(argv[0]);
    plan.argv.reserve(argv.size() + 1);
    // The plan borrows these pointers, so argv must stay unchanged until start_child returns;
    // execve takes non-const pointers but does not write through them.
    for (const auto& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);
    // Declared outside the branch because plan.envp points into cenv, and cenv into env_strings;
    // both must outlive start_child.
    std::vector<std::string> env_strings;
    std::vector<char*> cenv;
    plan.envp = environ;
    if (!options.env.empty() || !options.env_remove.empty()) {
        env_strings = child_environment(options.env, options.env_remove);
        for (auto& e : env_strings) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        plan.envp = cenv.data();
    }

    auto started = start_child(plan);
    if (!started) return std::unexpected(os_error(started.error()));
    const pid_t pid = *started;

    Child child;
    child.pid_ = pid;
    // Nothing has waited for the child yet, so even if it has already ended its pid is still held
    // and the pidfd names the right process.
    const int pidfd = pidfd_open(pid);
    if (pidfd >= 0) child.pidfd_ = Fd(pidfd);
    child.stdin_ = std::move(parent_ends[0]);
    child.stdout_ = std::move(parent_ends[1]);
    child.stderr_ = std::move(parent_ends[2]);
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped first, otherwise its pid would be overwritten
        // and it would run on without an owner.
        cleanup();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    cleanup();
}

// The signal comes before the blocking reap, which could otherwise last as long as the child, and
// pidfd_ is closed last because both use it. With pid_ at -1 a repeated call does nothing.
void Child::cleanup() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !status_) {
        signal(SIGKILL);
        status_ = reap_now(true);
    }
    pidfd_.reset();
    pid_ = -1;
}

std::expected<void, ProcessError> Child::write_stdin(std::string_view bytes) {
    if (!stdin_) return std::unexpected(os_error(EBADF));
    while (!bytes.empty()) {
        const ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of 0 bytes becomes EIO rather than an endless loop. Bytes accepted before an
            // error are already in the pipe, so a failure does not mean the child got nothing.
            return std::unexpected(os_error(n < 0 ? errno : EIO));
        }
    }
    return {};
}

void Child::close_stdin() {
    stdin_.reset();
}

std::string Child::read_all_stdout() {
    return read_to_end(stdout_);
}

void Child::kill() {
    signal(SIGKILL);
}

void Child::signal(int sig) {
    // The pid check matters for the fallback below: kill with -1 reaches every process we may
    // signal, with 0 our own process group.
    if (pid_ <= 0 || status_) return;
    if (pidfd_)
        signal_pidfd(pidfd_.get(), sig);
    else
        ::kill(pid_, sig);
}

std::optional<ExitStatus> Child::reap_now(bool block) {
    return pidfd_ ? reap_pidfd(pidfd_.get(), block) : reap(pid_, block);
}

Fd Child::exit_watch() const {
    if (!pidfd_ || status_) return Fd();
    // A duplicate, so the watcher's descriptor stays valid after the Child closes its own. If
    // fcntl fails the Fd is empty, and reap_when_ended returns at once.
    return Fd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
}

void reap_when_ended(const Fd& watch) {
    if (!watch) return;
    for (;;) {
        // A pidfd polls readable once its process has ended, so the reap below need not block. If
        // that reap comes before the owner's, the owner's next wait gets a status with neither
        // code nor signal.
        pollfd p{watch.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) return;
    }
    (void)reap_pidfd(watch.get(), false);
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    // Stored because a child can be reaped only once; asking the system again would lose the exit
    // code.
    status_ = reap_now(false);
    return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the clock, so a timeout of zero still reports a child that has already
        // ended.
        if (auto s = try_wait()) return s;
        if (pid_ <= 0) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // A poll is capped at 60,000 ms to fit its int argument: a 90 s timeout polls for 60 s,
        // then about 30 s. An early or interrupted return just goes round again.
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

// Leaves stdin_ open: a child that reads its input to the end needs close_stdin first, or this
// never returns.
ExitStatus Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return ExitStatus{};
    status_ = reap_now(true);
    return *status_;
}

std::expected<ProcessOutput, ProcessError> run(const std::vector<std::string>& argv, const RunOptions& options) {
    SpawnOptions so;
    so.stdin_mode = options.stdin_bytes ? Stdio::piped : Stdio::null;
    so.env = options.env;
    auto spawned = spawn(argv, so);
    if (!spawned) return std::unexpected(spawned.error());
    Child& child = *spawned;

    Fd in = std::move(child.stdin_);
    Fd out = child.take_stdout();
    Fd err = child.take_stderr();
    // All three must be non-blocking, or a child stuck on a full output pipe while we are stuck
    // writing its input would halt both. The child's own ends are not affected.
    if (in) set_nonblocking(in.get());
    set_nonblocking(out.get());
    set_nonblocking(err.get());
    std::string_view pending = options.stdin_bytes ? std::string_view(*options.stdin_bytes) : std::string_view();
    // Input that is present but empty still made a pipe; closing it now gives the child end of
    // input.
    if (in && pending.empty()) in.reset();

    ProcessOutput result;
    const auto deadline =
        options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    bool exited = false;

    while (out || err || in) {
        pollfd fds[4];
        int n = 0;
        int in_i = -1, out_i = -1, err_i = -1, pid_i = -1;
        if (in) {
            in_i = n;
            fds[n++] = {in.get(), POLLOUT, 0};
        }
        if (out) {
            out_i = n;
            fds[n++] = {out.get(), POLLIN, 0};
        }
        if (err) {
            err_i = n;
            fds[n++] = {err.get(), POLLIN, 0};
        }
        if (child.pidfd_) {
            pid_i = n;
            fds[n++] = {child.pidfd_.get(), POLLIN, 0};
        }

        // With a pidfd the child's end wakes the poll; without one the loop wakes every 20 ms to
        // call try_wait.
        int wait_ms = child.pidfd_ ? -1 : 20;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                child.kill();
                result.timed_out = true;
                break;
            }
            // The deadline shortens the wait: 5 ms left gives 5, while 500 ms left gives 500 with
            // a pidfd and 20 without.
            wait_ms = wait_ms < 0 ? static_cast<int>(std::min<long long>(left, 60'000))
                                  : static_cast<int>(std::min<long long>(left, wait_ms));
        }
        const int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in.get(), pending.data(), std::min<size_t>(pending.size(), 65536));
            if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty())
                in.reset();  // EPIPE: the child stopped reading
        }
        // POLLHUP counts as well: a closed, empty pipe reports it without POLLIN, and ignoring it
        // would make poll return at once forever.
        if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLERR | POLLHUP)) &&
            !read_some(out.get(), result.stdout_bytes))
            out.reset();
        if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLERR | POLLHUP)) &&
            !read_some(err.get(), result.stderr_bytes))
            err.reset();
        if ((pid_i >= 0 && (fds[pid_i].revents & POLLIN)) || (!child.pidfd_ && child.try_wait())) {
            // The child has ended; a descendant may still hold the pipes open, so
            // take what is buffered and stop waiting for end of stream.
            exited = true;
            break;
        }
    }
    if (exited || result.timed_out) {
        // Output written after the last read is still in the pipe. The non-blocking read takes it
        // and returns once the pipe is empty, even if a descendant keeps the other end open.
        if (out) read_some(out.get(), result.stdout_bytes);
        if (err) read_some(err.get(), result.stderr_bytes);
    }
    in.reset();
    out.reset();
    err.reset();
    // Reaps the child killed on time-out, or returns the status try_wait has already stored.
    result.status = child.wait();
    return result;
}

}  // namespace tarnivell::platform
