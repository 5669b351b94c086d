#pragma once

// IpcSession: drives the headless runner `tarnivell-ipc` from a C++ test, for
// every helper's end-to-end checks. It starts the runner with a private
// temporary HOME (XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME inside it)
// and that folder as its working folder, sends one call per line and reads the
// answers (matched by id, so async answers may come in any order) and events.
//
//     #include "../support/ipc_session.hpp"
//     tarnivell::testing::IpcSession ipc;                    // or IpcSession ipc({{"TARNIVELL_X", "1"}}, ".env text");
//     auto r = ipc.call("get_app_settings");                 // args default to {}
//     EXPECT_TRUE(r.ok);                                     // r.value: the "ok" or "err" JSON value
//     auto e = ipc.call("delete_media", R"({"path":"/x"})");
//     auto b = ipc.call_bytes("open_media", "raw bytes");    // a raw byte payload
//     auto ev = ipc.wait_event("source/attached");           // {"event":..., "payload":...}
//     ipc.home();                                            // the temporary HOME
//     int status = ipc.finish();                             // closes stdin, waits for the exit status
//
// Needs TARNIVELL_BINARY_DIR (every tests/<name>/ executable gets it).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "temp_dir.hpp"
#include "util/base64.hpp"

namespace tarnivell::testing {

class IpcSession {
public:
    struct Reply {
        bool ok = false;        // an "ok" answer (false also when none came in time)
        bool answered = false;  // an answer line arrived
        nlohmann::json value;   // the "ok" or "err" value
        std::string line;       // the whole answer line
    };

    // `dotenv`, when given, is written as `.env` into the runner's working folder;
    // `tracer`, when given, runs the runner (its words, then the runner's path).
    explicit IpcSession(std::vector<std::pair<std::string, std::string>> env = {},
                        std::optional<std::string> dotenv = std::nullopt, std::vector<std::string> tracer = {}) {
        std::signal(SIGPIPE, SIG_IGN);  // a runner that died must fail a write, not end the test
        home_ = root_.path() / "home";
        std::filesystem::create_directories(home_);
        if (dotenv) std::ofstream(root_.path() / ".env", std::ios::binary) << *dotenv;

        platform::SpawnOptions options;
        options.stdin_mode = platform::Stdio::piped;
        options.cwd = root_.str();
        options.env = {{"HOME", home_.string()},
                       {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                       {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                       {"XDG_CACHE_HOME", (home_ / ".cache").string()}};
        // A caller's value replaces a default of the same name (e.g. XDG_DATA_HOME
        // pointing at a prepared state folder).
        for (auto& kv : env) {
            auto same = std::find_if(options.env.begin(), options.env.end(), [&](const auto& existing) {
                return existing.first == kv.first;
            });
            if (same != options.env.end())
                same->second = std::move(kv.second);
            else
                options.env.push_back(std::move(kv));
        }
        tracer.push_back(std::string(TARNIVELL_BINARY_DIR) + "/tarnivell-ipc");
        auto child = platform::spawn(tracer, options);
        if (!child) throw std::runtime_error("cannot start tarnivell-ipc: " + child.error().message);
        child_.emplace(std::move(*child));
        stdout_reader_ = std::thread([this, fd = child_->take_stdout()]() mutable { read_stdout(std::move(fd)); });
        stderr_reader_ = std::thread([this, fd = child_->take_stderr()]() mutable { read_stderr(std::move(fd)); });
    }

    ~IpcSession() {
        if (child_) {
            child_->close_stdin();
            if (!child_->wait_for(std::chrono::seconds(30))) child_->kill();
            child_->wait();
        }
        if (stdout_reader_.joinable()) stdout_reader_.join();
        if (stderr_reader_.joinable()) stderr_reader_.join();
    }

    IpcSession(const IpcSession&) = delete;
    IpcSession& operator=(const IpcSession&) = delete;

    const std::filesystem::path& home() const { return home_; }

    Reply call(std::string_view cmd, std::string_view args_json = "{}",
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const long id = next_id_++;
        send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + nlohmann::json(std::string(cmd)).dump() +
                  ",\"args\":" + std::string(args_json) + "}");
        return wait_answer(id, timeout);
    }

    Reply call_bytes(std::string_view cmd, std::string_view bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const long id = next_id_++;
        send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + nlohmann::json(std::string(cmd)).dump() +
                  ",\"bytes\":\"" + util::base64_encode(bytes) + "\"}");
        return wait_answer(id, timeout);
    }

    // Sends one raw line (a line feed is appended).
    void send_line(const std::string& line) {
        if (!child_) return;
        (void)child_->write_stdin(line + "\n");
    }

    // The answer for `id` (a number), waiting up to `timeout`.
    Reply wait_answer(long id, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return answers_.count(id) > 0 || closed_; });
        auto it = answers_.find(id);
        if (it == answers_.end()) return Reply{};
        Reply r = std::move(it->second);
        answers_.erase(it);
        return r;
    }

    // The next event named `name` (earlier events of other names stay queued).
    std::optional<nlohmann::json> wait_event(std::string_view name,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        cv_.wait_for(lock, timeout, [&] {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if ((*it)["event"] == name) {
                    found = std::move(*it);
                    events_.erase(it);
                    return true;
                }
            }
            return closed_;
        });
        return found;
    }

    // Lines that were neither answers with a numeric id nor events.
    std::vector<std::string> other_lines() {
        std::lock_guard lock(mutex_);
        return other_lines_;
    }

    std::string stderr_text() {
        std::lock_guard lock(mutex_);
        return stderr_;
    }

    // The runner's process id (-1 once it was not started).
    pid_t pid() const { return child_ ? child_->pid() : -1; }

    // Closes standard input and waits for the runner to end; its exit code (-1 when signalled).
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        if (!child_) return -1;
        child_->close_stdin();
        auto status = child_->wait_for(timeout);
        if (!status) {
            child_->kill();
            status = child_->wait();
        }
        if (stdout_reader_.joinable()) stdout_reader_.join();
        if (stderr_reader_.joinable()) stderr_reader_.join();
        return status->code.value_or(-1);
    }

private:
    void read_stdout(platform::Fd fd) {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                take_line(buffer.substr(0, nl));
                buffer.erase(0, nl + 1);
            }
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

    void take_line(const std::string& line) {
        auto v = nlohmann::json::parse(line, nullptr, false);
        std::lock_guard lock(mutex_);
        if (v.is_object() && v.contains("event")) {
            events_.push_back(std::move(v));
        } else if (v.is_object() && v.contains("id") && v["id"].is_number_integer()) {
            Reply r;
            r.answered = true;
            r.line = line;
            r.ok = v.contains("ok");
            r.value = r.ok ? v["ok"] : v.value("err", nlohmann::json());
            answers_[v["id"].get<long>()] = std::move(r);
        } else {
            other_lines_.push_back(line);
        }
        cv_.notify_all();
    }

    void read_stderr(platform::Fd fd) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            stderr_.append(chunk, static_cast<size_t>(n));
        }
    }

    test::TempDir root_{"tarnivell-ipc"};  // removed after the runner has ended
    std::filesystem::path home_;
    std::optional<platform::Child> child_;
    std::thread stdout_reader_;
    std::thread stderr_reader_;
    long next_id_ = 1;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<long, Reply> answers_;
    std::deque<nlohmann::json> events_;
    std::vector<std::string> other_lines_;
    std::string stderr_;
    bool closed_ = false;
};

}  // namespace tarnivell::testing
