#pragma once

// Test-side launcher for the peers in this folder: starts a program with an
// argument vector, keeps its standard input open (the peers stop when it
// closes) and reads the first line it prints (a port or a bus address).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "owned_child.hpp"

extern char** environ;

namespace tarnivell::test {

class PeerProcess {
public:
    // `terminate` sends SIGTERM at the end instead of waiting for the peer to
    // notice its closed standard input (for programs that do not watch it).
    explicit PeerProcess(const std::vector<std::string>& argv, bool terminate = false) : terminate_(terminate) {
        int in_pipe[2];
        int out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        // The peer ends with the test, however the test ends.
        const std::vector<std::string> owned = owned_argv(argv);
        std::vector<char*> args;
        for (const auto& a : owned) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in_pipe[0]);
        close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        stdout_fd_ = out_pipe[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        wait_until_owned(pid_);
    }

    ~PeerProcess() {
        if (stdin_fd_ >= 0) close(stdin_fd_);
        if (stdout_fd_ >= 0) close(stdout_fd_);
        if (pid_ > 0) {
            if (terminate_) kill(pid_, SIGTERM);
            // Give the peer a moment to stop on its own, then make sure.
            for (int i = 0; i < 50; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                usleep(20'000);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The first line of standard output, waiting up to 15 s.
    std::string first_line() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            ssize_t n = read(stdout_fd_, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        throw std::runtime_error("peer printed no line");
    }

    pid_t pid() const { return pid_; }

private:
    bool terminate_ = false;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
};

// The loopback HTTP receiver (http_receiver.py) with its record file.
class HttpReceiver {
public:
    // `delay_seconds` holds each answer back (a slow server).
    explicit HttpReceiver(const std::string& mode = "answer", int status = 200, double delay_seconds = 0)
        : record_(dir_.path() / "requests.jsonl"),
          process_({"/usr/bin/python3",
                    std::string(TARNIVELL_TEST_PEERS_DIR) + "/http_receiver.py",
                    "--mode",
                    mode,
                    "--status",
                    std::to_string(status),
                    "--record",
                    record_.string(),
                    "--delay",
                    std::to_string(delay_seconds)}) {
        port_ = std::stoi(process_.first_line());
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Every recorded request, one JSON text per line.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(read_all(record_));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // Waits (up to 15 s) until at least `count` requests are recorded.
    std::vector<std::string> wait_for(std::size_t count) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            auto got = requests();
            if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
            usleep(20'000);
        }
    }

private:
    TempDir dir_;
    std::filesystem::path record_;
    PeerProcess process_;
    int port_ = 0;
};

// A private D-Bus session bus (dbus-session.conf: starts no services). It
// becomes the process's session bus while it lives.
class PrivateSessionBus {
public:
    PrivateSessionBus()
        : process_({"dbus-daemon",
                    "--config-file=" + std::string(TARNIVELL_TEST_PEERS_DIR) + "/dbus-session.conf",
                    "--address=unix:dir=" + dir_.path().string(),
                    "--print-address=1",
                    "--nofork"},
                   true) {
        address_ = process_.first_line();
        const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (previous) previous_ = previous;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        if (previous_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    PeerProcess process_;
    std::string address_;
    std::optional<std::string> previous_;
};

// The fake notification server on the current session bus; records each
// Notify call as a JSON line.
class FakeNotificationServer {
public:
    explicit FakeNotificationServer(const std::string& mode = "answer")
        : record_(dir_.path() / "notify.jsonl"),
          process_({"/usr/bin/python3",
                    std::string(TARNIVELL_TEST_PEERS_DIR) + "/fake_notification_server.py",
                    "--mode",
                    mode,
                    "--record",
                    record_.string()}) {
        if (process_.first_line() != "ready") throw std::runtime_error("notification server not ready");
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_all(record_));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

private:
    TempDir dir_;
    std::filesystem::path record_;
    PeerProcess process_;
};

}  // namespace tarnivell::test
