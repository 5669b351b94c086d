#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

// The one process runner of the core: every child process starts here, with an
// argument vector (never a shell), with every descriptor of ours close-on-exec.
// Every child ends with the process (SIGKILL on the parent's death, however the
// parent ends), so no ffmpeg keeps a camera or a file after the core is gone.
namespace tarnivell::platform {

// A program could not be started (or a pipe to it failed). `message` is the
// operating system's text, e.g. "No such file or directory (os error 2)".
struct ProcessError {
    int os_error = 0;
    std::string message;
};

std::string os_error_text(int error);

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code && *code == 0; }
    static ExitStatus from_wait_status(int status);
};

struct RunOptions {
    // Written to the child's standard input, which is then closed; without it
    // standard input is /dev/null.
    std::optional<std::string> stdin_bytes;
    // The child is killed (SIGKILL) and reaped when it runs longer.
    std::optional<std::chrono::milliseconds> timeout;
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> env;
};

// The result of a child that was started and ran to its end (or its time-out).
struct ProcessOutput {
    ExitStatus status;
    bool timed_out = false;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // Exited with status 0 (and not killed on time-out).
    bool success() const { return !timed_out && status.success(); }
};

// Starts argv[0] (searched on PATH when it has no slash) and waits for it,
// draining both output pipes concurrently. The error result means the program
// could not be started; an unsuccessful exit is a ProcessOutput whose
// success() is false.
std::expected<ProcessOutput, ProcessError> run(const std::vector<std::string>& argv, const RunOptions& options = {});

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class Stdio { null, piped, inherit };

struct SpawnOptions {
    Stdio stdin_mode = Stdio::null;
    Stdio stdout_mode = Stdio::piped;
    Stdio stderr_mode = Stdio::piped;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_remove;  // variables the child does not inherit
    std::optional<std::string> cwd;       // the child's working folder
    // The child ends when this process ends, however it ends. Only a window handed
    // over to the user (the desktop's settings) is left to live on.
    bool ends_with_us = true;
};

// A long-running child. Destroying a Child that has not been reaped kills
// (SIGKILL) and reaps it, so no child outlives its owner unnoticed.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Writes all bytes to the child's standard input (blocking). Fails with the
    // OS error, e.g. when the child has closed its end (SIGPIPE is ignored by the app).
    std::expected<void, ProcessError> write_stdin(std::string_view bytes);
    void close_stdin();

    // The parent's end of the output pipe (-1 when not piped or taken).
    int stdout_fd() const { return stdout_.get(); }
    // Hands a pipe end to its reader (e.g. a relay thread), which then owns it.
    Fd take_stdout() { return std::move(stdout_); }
    Fd take_stderr() { return std::move(stderr_); }
    // Reads the remaining standard output to its end (blocking).
    std::string read_all_stdout();

    // Sends SIGKILL (no effect once reaped).
    void kill();
    // Sends another signal (e.g. SIGTERM, SIGINT).
    void signal(int sig);
    // The exit status if the child has ended (reaping it), else none.
    std::optional<ExitStatus> try_wait();
    // Waits up to `timeout` for the child to end.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    ExitStatus wait();

    // A second handle on the child (its pidfd; none where the system has no
    // pidfds, or once reaped) for reap_when_ended, so that a child ending on
    // its own while its owner still holds it is not left a zombie.
    Fd exit_watch() const;

private:
    friend std::expected<Child, ProcessError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
    friend std::expected<ProcessOutput, ProcessError> run(const std::vector<std::string>& argv,
                                                          const RunOptions& options);
    Child() = default;
    void cleanup();
    std::optional<ExitStatus> reap_now(bool block);

    pid_t pid_ = -1;
    Fd pidfd_;
    Fd stdin_;
    Fd stdout_;
    Fd stderr_;
    std::optional<ExitStatus> status_;
};

std::expected<Child, ProcessError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Blocks until the child behind `watch` (Child::exit_watch) has ended, then
// reaps it. Safe beside the owner's own kill and wait: both go through the
// pidfd, whichever reaps first, the other finds the child gone.
void reap_when_ended(const Fd& watch);

}  // namespace tarnivell::platform
