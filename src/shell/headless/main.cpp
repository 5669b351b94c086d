// tarnivell-ipc: the full start-up without a window. Reads one call per line on
// standard input, {"id":1,"cmd":"get_app_settings","args":{}} (or "bytes":
// "<base64>" instead of "args" for a raw byte payload), and writes one line per
// answer, {"id":1,"ok":<value>} or {"id":1,"err":<rejection>}, plus one line per
// event, {"event":"source/attached","payload":{...}}. Exits 0 once standard
// input has closed and every answer, async ones included, is out.
//
// tarnivell-ipc --list-commands prints the registered commands instead, as
// {"commands":[{"name":"set_mirror","args":[{"key":"sessionId","required":true},...],
// "runs":"sync"},...]} in table order, and exits without starting anything. "runs" is
// where a call runs (sync, async, blocking or ordered); an ordered command also names
// its "lane", and "joins" is true for one whose calls share a pending call's answer.
// tarnivell-ipc --list-records prints every record's fields as their tables declare
// them, {"records":[{"name":"SourceInfo","fields":[{"key":"id","kind":"string",
// "optional":false,"presence":"required"},...]},...]} (contracts/record_list.hpp).
#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/life.hpp"
#include "app/startup.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dispatch.hpp"
#include "commands/capture.hpp"
#include "contracts/record_list.hpp"
#include "json/json.hpp"
#include "shell/call_pieces.hpp"
#include "shell/event_sink.hpp"
#include "shell/headless/request_line.hpp"
#include "source_monitor/source_monitor.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

namespace {

using namespace tarnivell;
using shell::headless::command_of;
using shell::headless::read_request;
using shell::headless::Request;

// Lines from the main thread, runtime tasks and the source monitor, one at a
// time. The main thread's answers are gathered and written together when its
// input runs dry (or the gathered text grows large): one write per answer was
// most of the runner's system time for a burst of calls. Lines from any other
// thread are written at once, with whatever was gathered before them.
class Output {
public:
    Output() : main_(std::this_thread::get_id()) {}

    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        pending_ += text;
        pending_.push_back('\n');
        if (std::this_thread::get_id() != main_ || pending_.size() >= kGather) write_pending();
    }

    void flush() {
        std::lock_guard lock(mutex_);
        write_pending();
    }

private:
    static constexpr std::size_t kGather = 64 * 1024;

    void write_pending() {
        const char* p = pending_.data();
        size_t left = pending_.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the reader has gone (SIGPIPE is ignored)
            p += n;
            left -= static_cast<size_t>(n);
        }
        pending_.clear();
    }

    const std::thread::id main_;
    std::mutex mutex_;
    std::string pending_;
};

// Standard input read in large blocks with read(2), line by line. Before each
// read that would have to wait, `on_dry` runs (the gathered answers go out).
// A quit signal (readable `quit_fd`) ends the input as its end would, without
// the line it may have cut.
//
// A line is never held past its limit: once it is kHead bytes long, `limit_of`
// says from that head how long it may grow, and what comes beyond is read and
// dropped to the line's end. Such a line comes back as its head, `over` set.
class LineReader {
public:
    static constexpr std::size_t kHead = 64 * 1024;
    using LimitOf = std::function<std::size_t(std::string_view head)>;

    LineReader(std::function<void()> on_dry, int quit_fd, LimitOf limit_of)
        : on_dry_(std::move(on_dry)), quit_fd_(quit_fd), limit_of_(std::move(limit_of)) {}

    bool next(std::string& line, bool& over) {
        line.clear();
        over = false;
        std::size_t limit = 0;  // 0: not decided yet
        const auto take = [&](const char* from, const char* to) {
            if (over) return;
            line.append(from, to);
            if (limit == 0 && line.size() >= kHead) limit = std::max(limit_of_(line), kHead);
            if (limit != 0 && line.size() > limit) {
                over = true;
                line.resize(kHead);
                line.shrink_to_fit();
            }
        };
        for (;;) {
            const char* start = buffer_.data() + pos_;
            const char* end = buffer_.data() + len_;
            if (const void* nl = std::memchr(start, '\n', static_cast<std::size_t>(end - start))) {
                const char* stop = static_cast<const char*>(nl);
                take(start, stop);
                pos_ = static_cast<std::size_t>(stop - buffer_.data()) + 1;
                return true;
            }
            take(start, end);
            pos_ = len_ = 0;
            if (eof_) return !line.empty();
            if (!input_ready()) on_dry_();
            if (quit_requested()) return false;
            const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            len_ = static_cast<std::size_t>(n);
        }
    }

private:
    static bool input_ready() {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Waits until standard input can be read or a quit signal came; true for the signal.
    bool quit_requested() {
        if (quit_fd_ < 0) return false;
        for (;;) {
            pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {quit_fd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if ((p[1].revents & POLLIN) == 0) return false;
            const int sig = app::take_quit_signal(quit_fd_);
            log::write(fmt::format("[shell] quitting on a signal signal={}", sig));
            eof_ = true;
            return true;
        }
    }

    std::function<void()> on_dry_;
    int quit_fd_;
    LimitOf limit_of_;
    std::array<char, 64 * 1024> buffer_{};
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
};

class PrintingSink final : public shell::EventSink {
public:
    explicit PrintingSink(std::shared_ptr<Output> out) : out_(std::move(out)) {}
    void emit(std::string_view event, std::string payload_json) override {
        out_->line("{\"event\":" + json::to_compact(std::string(event)) + ",\"payload\":" + payload_json + "}");
    }

private:
    std::shared_ptr<Output> out_;
};

// Counts the calls still waiting for their answer.
class Pending {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        --count_;
        cv_.notify_all();
    }
    void wait_all() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
};

// A line carries at most what the window takes for one call, plus its own keys;
// a recording's piece at most the Base64 of the largest piece the recorder takes.
constexpr std::size_t kEnvelope = 64 * 1024;
constexpr std::size_t kLineLimit = shell::kCallArgumentLimit + kEnvelope;
// A line held this long (its copies in the call with it) is given back at once.
constexpr std::size_t kTrimAfter = std::size_t{1} << 20;
constexpr std::size_t kAppendLineLimit = (commands::kMaxRecordingPieceBytes + 2) / 3 * 4 + kEnvelope;

std::size_t line_limit(std::string_view head) {
    Request request;
    (void)read_request(head, request);
    const std::string* name = command_of(request);
    return name != nullptr && *name == "recording:append" ? kAppendLineLimit : kLineLimit;
}

// The answer to a line refused at its limit, by the head that was kept: for a
// recording's piece the one its command gives a piece too large.
void refuse_long_line(const std::string& head, const std::shared_ptr<Output>& out) {
    Request request;
    (void)read_request(head, request);
    const std::string* name = command_of(request);
    const std::string err =
        name != nullptr && *name == "recording:append"
            ? json::to_compact(commands::recording_piece_too_large())
            : json::to_compact(fmt::format("invalid request line: the line is longer than {} bytes", kLineLimit));
    out->line("{\"id\":" + request.id.dump() + ",\"err\":" + err + "}");
}

void handle_line(commands::AppState& state, const std::string& line, const std::shared_ptr<Output>& out,
                 const std::shared_ptr<Pending>& pending) {
    Request request;
    auto parsed = read_request(line, request);
    const nlohmann::json& id = request.id;
    auto reply_error = [&](const std::string& text) {
        out->line("{\"id\":" + id.dump() + ",\"err\":" + json::to_compact(text) + "}");
    };
    if (!parsed) return reply_error("invalid request line: " + parsed.error());
    const std::string* name_ptr = command_of(request);
    if (name_ptr == nullptr) return reply_error("invalid request line: \"cmd\" must be a string");

    bridge::Invoke call;
    call.command = *name_ptr;
    if (request.bytes) {
        const std::string* text = request.bytes->get_ptr<const std::string*>();
        if (text == nullptr) return reply_error("invalid request line: \"bytes\" must be a Base64 string");
        auto decoded = util::base64_decode_strict(*text);
        if (!decoded) return reply_error("invalid request line: \"bytes\": " + decoded.error());
        call.args = std::move(*decoded);
    } else if (request.args) {
        auto decoded = bridge::decode_call_arguments(call.command, *request.args);
        if (!decoded) return reply_error(decoded.error());
        call.args = std::move(*decoded);
    } else {
        call.args = nlohmann::json(nullptr);
    }

    const std::string prefix = "{\"id\":" + id.dump() + ",";
    pending->add();
    call.responder.resolve = [out, pending, prefix](const std::string& value) {
        out->line(prefix + "\"ok\":" + value + "}");
        pending->done();
    };
    call.responder.reject = [out, pending, prefix](const std::string& value) {
        out->line(prefix + "\"err\":" + value + "}");
        pending->done();
    };
    const std::string name = call.command;
    if (!bridge::dispatch_command(state, std::move(call))) {
        out->line(prefix + "\"err\":" + json::to_compact(bridge::not_found_text(name)) + "}");
        pending->done();
    }
}

std::string_view runs_name(bridge::Runs runs) {
    switch (runs) {
        case bridge::Runs::sync: return "sync";
        case bridge::Runs::async: return "async";
        case bridge::Runs::blocking: return "blocking";
        case bridge::Runs::ordered: return "ordered";
    }
    return "sync";
}

// The page's tests compare their client with this list; the architecture notes' table
// of where each command runs is generated from it.
void print_commands() {
    nlohmann::json commands = nlohmann::json::array();
    for (const auto& entry : bridge::registered_commands()) {
        nlohmann::json args = nlohmann::json::array();
        for (const auto& arg : entry.args) args.push_back({{"key", arg.key}, {"required", arg.required}});
        nlohmann::json command = {{"name", entry.name}, {"args", std::move(args)}, {"runs", runs_name(entry.runs)}};
        if (entry.runs == bridge::Runs::ordered) command["lane"] = entry.lane;
        if (entry.joins) command["joins"] = true;
        commands.push_back(std::move(command));
    }
    const std::string text = nlohmann::json{{"commands", std::move(commands)}}.dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The runner's part of the application's life: start-up is done once the services
// are built; it reads calls until its input ends, then waits for every answer.
int serve(app::AppStateBuilder& services, int quit_fd, const std::shared_ptr<Output>& out) {
    commands::AppState& state = services.get();
    auto pending = std::make_shared<Pending>();
    auto sink = std::make_shared<PrintingSink>(out);
    // The window shell starts it from its setup hook; here start-up is done.
    source_monitor::start_source_monitor(sink);
    state.events.attach(sink);

    LineReader input([&] { out->flush(); }, quit_fd, &line_limit);
    std::string line;
    bool over = false;
    while (input.next(line, over)) {
        if (over) {
            refuse_long_line(line, out);
        } else {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            handle_line(state, line, out, pending);
        }
        // A long line's memory goes back to the system, not only to the heap.
        if (over || line.capacity() >= kTrimAfter) {
            std::string().swap(line);
            ::malloc_trim(0);
        }
    }
    out->flush();
    pending->wait_all();
    return 0;
}

int run(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list-commands") {
        print_commands();
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--list-records") {
        const std::string text = contracts::list_records().dump(2) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (argc > 1) {
        std::fputs(
            "usage: tarnivell-ipc [--list-commands | --list-records]  (calls, one per line, on standard input)\n",
            stderr);
        return 2;
    }
    auto out = std::make_shared<Output>();
    int quit_fd = -1;
    app::FrontEnd runner;
    runner.name = "ipc";
    // A signal to end is a quit: what records is stored as at the end of input.
    runner.prepare = [&] { quit_fd = app::install_quit_signals(); };
    runner.run = [&](app::AppStateBuilder& services) -> std::expected<int, std::string> {
        return serve(services, quit_fd, out);
    };
    runner.capture_stopped = [&] { out->flush(); };
    return app::live(runner);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnivell-ipc: %s\n", e.what());
    } catch (...) {
        std::fputs("tarnivell-ipc: unexpected failure\n", stderr);
    }
    return 1;
}
