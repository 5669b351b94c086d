/*
 * Supplies the start-up steps that the application's life is put together from: signal set-up, the
 * `.env` search, timing marks, the building of the services and the fatal exits. The environment
 * must be filled before the services are built, since they read it. AppStateBuilder builds the
 * state once, normally on its own thread; get waits for it, while when_ready queues work until the
 * state is open. The queue and the open pointer share one mutex, which is what keeps early calls
 * in order.
 */
#include "app/startup.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/dotenv.hpp"
#include "bridge/dispatch.hpp"
#include "commands/capture.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "util/fatal.hpp"
#include "util/log.hpp"
#include "util/os.hpp"
#include "util/text.hpp"

namespace tarnivell::app {

void prepare_process() {
    // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    platform::register_desktop_bus_types();
}

namespace {
// Written by the handler only: a descriptor and write(2) are all it touches.
std::atomic<int> quit_pipe_write{-1};

extern "C" void on_quit_signal(int sig) {
    // write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)::write(quit_pipe_write.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}
}  // namespace

int install_quit_signals() {
    // The pipe is made on the first call and shared by later ones. A failure is remembered as
    // well: each later call returns -1 and leaves the signal handlers untouched.
    static const int read_end = [] {
        int fds[2];
        // Non-blocking at both ends: the handler cannot hang on a full pipe, and
        // take_quit_signal's read ends once the pipe is empty.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        quit_pipe_write.store(fds[1]);
        return fds[0];
    }();
    if (read_end < 0) return -1;
    struct sigaction action{};
    action.sa_handler = &on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return read_end;
}

// Drains the pipe and returns the newest signal number, or 0 when none is waiting: the bytes 15
// and 2 give 2. The descriptor must be non-blocking, or the last read would wait.
int take_quit_signal(int fd) {
    int last = 0;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            last = bytes[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return last;
    }
}

// True means that the file exists, not that it could be read or parsed, so an unreadable or
// malformed `.env` still counts as found.
bool try_load_dotenv_from(const std::filesystem::path& folder) {
    const auto file = folder / ".env";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (in || in.eof()) apply_dotenv(parse_dotenv(text.str()));
    }
    return true;
}

DotenvSearch process_dotenv_search() {
    DotenvSearch search;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // A working directory that cannot be read, for instance because it was deleted, stays unset,
    // and the search goes on from the executable.
    if (!ec && !cwd.empty()) search.current_dir = cwd;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) search.executable = exe;
    return search;
}

namespace {
// The folder and each of its ancestors, the root included.
std::optional<std::filesystem::path> walk_up(std::filesystem::path folder, const DotenvSearch& search) {
    for (;;) {
        if (search.try_load(folder)) return folder;
        auto parent = folder.parent_path();
        // From /a/b the walk tries /a/b, /a and /. The root is its own parent and a one-part
        // relative path has an empty one; without both tests the loop would not end.
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = std::move(parent);
    }
}
}  // namespace

// The executable's folders are tried when the whole chain above the current directory had nothing.
// The search stops at the first hit, so files from two folders are not merged.
std::optional<std::filesystem::path> search_dotenv(const DotenvSearch& search) {
    if (search.current_dir) {
        if (auto found = walk_up(*search.current_dir, search)) return found;
    }
    if (search.executable) {
        auto folder = search.executable->parent_path();
        if (!folder.empty()) return walk_up(folder, search);
    }
    return std::nullopt;
}

void load_dotenv() {
    (void)search_dotenv(process_dotenv_search());
}

void startup_mark(std::string_view step) {
    using Clock = std::chrono::steady_clock;
    // Set by the first call even when tracing is off, so times count from there. The variable is
    // read anew on each call: when `.env` sets it, marks made before that file was loaded are
    // missing.
    static const Clock::time_point first = Clock::now();
    const char* trace = std::getenv("TARNIVELL_STARTUP_TRACE");
    if (trace == nullptr || util::is_blank(trace)) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
    const double epoch_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    log::write(fmt::format("[startup] {} ms={:.1f} epoch_ms={:.1f}", log::kv("step", std::string(step)), ms, epoch_ms));
}

namespace {
// The default services, each marked as it begins (they cannot all be moved,
// so the mark comes first): the gaps between marks are the services' times.
struct MarkedServices : commands::DefaultServices {
    // The comma operator finishes the mark before the service's construction begins, and its
    // result is still built directly in the caller's place, with no move needed.
    static analytics::AnalyticsService analytics() {
        return startup_mark("analytics service"), DefaultServices::analytics();
    }
    static camera::CameraService camera() { return startup_mark("camera service"), DefaultServices::camera(); }
    static feedback::FeedbackService feedback() {
        return startup_mark("feedback service"), DefaultServices::feedback();
    }
    static notifications::NotificationService notification() {
        return startup_mark("notification service"), DefaultServices::notification();
    }
    static preview::PreviewService preview() { return startup_mark("preview service"), DefaultServices::preview(); }
    static recorder::RecorderService recorder() {
        return startup_mark("recorder service"), DefaultServices::recorder();
    }
    static snapshot::SnapshotService snapshot() {
        return startup_mark("snapshot service"), DefaultServices::snapshot();
    }
    static storage::StorageService storage() { return startup_mark("storage service"), DefaultServices::storage(); }
};
}  // namespace

std::unique_ptr<commands::AppState> build_app_state() {
    auto state = std::make_unique<commands::AppState>(MarkedServices{});
    startup_mark("services built");
    // Recordings a former run could not store (nothing on almost every start):
    // stored on the recordings' lane, so the first commands need not wait for
    // their copies and posters and no stop overlaps them. Each joins the recent
    // media once it is stored.
    auto found = commands::unstored_at_start(*state);
    if (!found.empty()) {
        // The lane's job keeps this plain pointer after the unique_ptr has been handed on, so the
        // state must outlive the job.
        commands::AppState* built = state.get();
        bridge::post_to_lane("recording",
                             [built, found = std::move(found)] { commands::store_unstored_recordings(*built, found); });
    }
    return state;
}

// The released state is not owned by a smart pointer any more and is not deleted here, so late
// users of it do not meet a destroyed object.
AppStateBuilder::AppStateBuilder() : AppStateBuilder([] { return build_app_state().release(); }) {}

AppStateBuilder::AppStateBuilder(Build build) : build_(std::move(build)), ready_(promise_.get_future().share()) {}

// Safe to call repeatedly, as get and when_ready do: the first call starts the build. The detached
// thread uses `this`, so the builder must outlive it.
void AppStateBuilder::start() {
    std::call_once(started_, [this] {
        try {
            std::thread([this] {
                util::name_this_thread("app-state");
                built(build_());
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: build it here, as start-up always did.
            built(build_());
        }
    });
}

// Wakes the callers blocked in get first, so they may use the state before the queued work has
// run. If C arrives while the batch A, B runs, open_ is still null and C is queued for the next
// round; direct calls begin once the queue is found empty under the lock.
void AppStateBuilder::built(commands::AppState* state) {
    promise_.set_value(state);
    // What was handed over meanwhile runs here, in its order; a use handed over
    // while these run waits behind them, so none overtakes an earlier one.
    for (;;) {
        std::vector<Use> batch;
        {
            const std::lock_guard lock(waiting_mutex_);
            if (waiting_.empty()) {
                open_ = state;
                return;
            }
            // Taking the batch out lets the uses run without the mutex, so one of them may call
            // when_ready itself without a deadlock.
            batch.swap(waiting_);
        }
        for (auto& use : batch) {
            try {
                use(*state);
            } catch (const std::exception& e) {
                log::write(fmt::format("[startup] a call handed over before the services were built failed {}",
                                       log::kv("error", e.what())));
            }
        }
    }
}

// Does not wait for a build on the other thread. A queued use runs on the thread that builds the
// state, a later one on the caller's own, where its exceptions reach the caller.
void AppStateBuilder::when_ready(Use use) {
    start();
    commands::AppState* state = nullptr;
    {
        const std::lock_guard lock(waiting_mutex_);
        state = open_;
        if (state == nullptr) {
            waiting_.push_back(std::move(use));
            return;
        }
    }
    use(*state);
}

// Blocks until the build is done, so the build function itself must not call it: it would wait for
// its own result.
commands::AppState& AppStateBuilder::get() {
    start();
    return *ready_.get();
}

namespace {
struct ThreadJob {
    std::function<void()> fn;
    std::optional<std::string> failure;
};

// An exception leaving a thread's entry function would end the process, so it is carried back as
// text in the job.
void* thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    try {
        job->fn();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}
}  // namespace

std::optional<std::string> run_on_big_stack(std::function<void()> fn) {
    constexpr size_t kStack = 8 * 1024 * 1024;
    // The job lives on this function's stack and the thread holds its address; the join below
    // keeps it valid until the thread is done.
    ThreadJob job{std::move(fn), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread{};
    // pthread calls return their error number instead of setting errno, which is why rc is what
    // gets reported.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) util::fatal(fmt::format("unable to create thread with 8MiB stack: {}", platform::os_error_text(rc)));
    pthread_join(thread, nullptr);
    return job.failure;
}

[[noreturn]] void context_failed(std::string_view detail) {
    std::string line = "[startup] the generated application context failed during its creation";
    if (!detail.empty()) line += fmt::format(": {}", detail);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // _Exit runs no static destructors or exit handlers, hence the flush by hand just before.
    std::_Exit(101);
}

// live reads the status right after its check for failure, so it relies on this not returning.
[[noreturn]] void run_failed(std::string_view shell_error) {
    util::fatal(fmt::format("error while running Tarnivell: {}", shell_error));
}

}  // namespace tarnivell::app
