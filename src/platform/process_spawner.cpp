// The child between clone and exec, the clone itself, and the thread that
// starts every child of the process.
#include "platform/process_spawner.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/os.hpp"

namespace tarnivell::platform::detail {
namespace {

// The child runs on a stack the sanitizers know nothing of, with our memory:
// their bookkeeping there would be written into ours.
#define TARNIVELL_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

[[noreturn]] TARNIVELL_CHILD_CODE void child_fails(ChildPlan& plan, int error) {
    if (plan.error_fd >= 0) {
        while (::write(plan.error_fd, &error, sizeof error) < 0 && errno == EINTR) {}
    } else {
        plan.error = error;
    }
    ::_exit(127);
}

// The child, on its own small stack, sharing our memory until it execs: only
// system calls here.
TARNIVELL_CHILD_CODE int child_main(void* arg) {
    auto& plan = *static_cast<ChildPlan*>(arg);
    // Our handlers must not run in the child before exec (they would act on our
    // memory): every caught signal goes back to its default, and so does SIGPIPE,
    // which the application ignores. Signals stay blocked until then.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction action{};
        if (::sigaction(sig, nullptr, &action) != 0) continue;  // one the C library keeps to itself
        if (action.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
        if (action.sa_handler == SIG_DFL) continue;
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(sig, &fallback, nullptr);
    }
    // Ends with us however we end; a parent gone before this line is caught
    // by the check after it (the child was handed to another parent).
    if (plan.ends_with_us) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, errno);
        if (::getppid() != plan.parent) ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = plan.stdio[target];
        if (fd < 0) continue;
        if (fd == target) {
            // Already in place: only its close-on-exec flag must go.
            if (::fcntl(fd, F_SETFD, 0) != 0) child_fails(plan, errno);
        } else if (::dup2(fd, target) < 0) {
            child_fails(plan, errno);
        }
    }
    // Whatever another part of the process opened without close-on-exec must
    // not leak into the child either. An error pipe stays open until the exec.
    constexpr unsigned kCloseRangeCloexec = 1U << 2;
    if (::syscall(SYS_close_range, 3U, ~0U, plan.error_fd >= 0 ? kCloseRangeCloexec : 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != plan.error_fd) ::close(fd);
        }
    }
    if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) child_fails(plan, errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = ENOENT;
    bool denied = false;
    for (const std::string& program : plan.programs) {
        ::execve(program.c_str(), plan.argv.data(), plan.envp);
        error = errno;
        if (error == EACCES) denied = true;
        // A folder of the search path that lacks it: on to the next.
        if (error != ENOENT && error != ENOTDIR && error != EACCES) break;
    }
    child_fails(plan, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

#if defined(__SANITIZE_THREAD__)
#define TARNIVELL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNIVELL_TSAN 1
#endif
#endif

#ifdef TARNIVELL_TSAN
// ThreadSanitizer cannot follow a child that shares our memory: its handling of
// clone takes the whole process for the forked child (and then refuses every new
// thread), and the child's work lands in the parent's bookkeeping. Under it the
// child is forked, which it understands, and tells why it could not run the
// program through a close-on-exec pipe that its exec closes.
std::expected<pid_t, int> clone_child(ChildPlan& plan) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    if (report[1] < 3) {  // would be replaced by the child's standard streams
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        ::close(report[1]);
        if (moved < 0) {
            const int error = errno;
            ::close(report[0]);
            return std::unexpected(error);
        }
        report[1] = moved;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    plan.parent = ::getpid();
    plan.error = 0;
    plan.error_fd = report[1];
    const pid_t pid = ::fork();
    if (pid == 0) {
        child_main(&plan);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    plan.error_fd = -1;
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(fork_error);
    }
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(error);
    }
    return pid;
}
#else
// Starts the planned child: clone with a shared address space and the caller
// held until the child has exec'd (as posix_spawn does), every signal blocked
// meanwhile. The child's pid, or the errno.
std::expected<pid_t, int> clone_child(ChildPlan& plan) {
    constexpr std::size_t kStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(errno);
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    plan.parent = ::getpid();
    plan.error = 0;
    const pid_t pid = ::clone(&child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kStack);
    if (pid < 0) return std::unexpected(clone_error);
    if (plan.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(plan.error);
    }
    return pid;
}
#endif

// A child's parent-death signal is sent when the thread that started it ends,
// not the process. Every child is therefore started by this one thread, which
// lives as long as the process: a child ends with the process, however that
// ends, and never with a worker thread that happened to start it.
class Spawner {
public:
    static Spawner& instance() {
        // Never destroyed: children may start until the end. A process forked
        // from ours has no such thread, and makes its own.
        static std::atomic<Spawner*> spawner{nullptr};
        Spawner* current = spawner.load();
        if (current == nullptr || current->owner_ != ::getpid()) {
            static std::mutex making;
            std::lock_guard lock(making);
            current = spawner.load();
            if (current == nullptr || current->owner_ != ::getpid()) {
                current = new Spawner();
                spawner.store(current);
            }
        }
        return *current;
    }

    std::expected<pid_t, int> start(ChildPlan& plan) {
        if (std::this_thread::get_id() == thread_id_) return clone_child(plan);
        Job job{&plan, {}, false};
        std::unique_lock lock(mutex_);
        if (!running_) return std::unexpected(start_error_);
        queue_.push_back(&job);
        wake_.notify_one();
        done_.wait(lock, [&] { return job.finished; });
        return job.result;
    }

private:
    struct Job {
        ChildPlan* plan;
        std::expected<pid_t, int> result;
        bool finished;
    };

    Spawner() {
        try {
            std::thread thread([this] { run(); });
            thread_id_ = thread.get_id();
            thread.detach();
            running_ = true;
        } catch (const std::system_error& e) {
            start_error_ = e.code().value() != 0 ? e.code().value() : EAGAIN;
        }
    }

    void run() {
        util::name_this_thread("spawner");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Job* job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            job->result = clone_child(*job->plan);
            lock.lock();
            job->finished = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job*> queue_;
    const pid_t owner_ = ::getpid();
    std::thread::id thread_id_;
    bool running_ = false;
    int start_error_ = 0;
};

}  // namespace

std::expected<pid_t, int> start_child(ChildPlan& plan) {
    return Spawner::instance().start(plan);
}

}  // namespace tarnivell::platform::detail
