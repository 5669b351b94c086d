/*
 * Starts dbus-daemon, learns the socket address from its output, then starts the keyring against
 * that address and waits for its name to appear on the bus. The constructor therefore returns with
 * the requested services ready, or throws. Both daemons go through one spawn helper, which gives
 * them an explicit environment; the test process's own environment stays as it was until
 * export_to_environment is called. The destructor kills and reaps whatever was started.
 */
#pragma once

// A private D-Bus session bus for tests, optionally with an unlocked
// gnome-keyring (Secret Service). Everything lives in a fresh temporary
// folder: the bus socket, HOME and XDG_RUNTIME_DIR of the keyring.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "../support/temp_dir.hpp"
#include "owned_child.hpp"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace tarnivell::test_peers {

class DbusSession {
public:
    explicit DbusSession(bool with_keyring = true) {
        std::filesystem::create_directories(root_ / "home");
        // The XDG rules require the runtime folder to be accessible to its owner alone, hence the
        // mode set next.
        std::filesystem::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        const std::string config = root_ / "bus.conf";
        // With unix:dir= the daemon picks the socket's name itself, so the address is known only
        // once it is printed. The stream is a temporary that closes at the end of this statement,
        // so the file is complete before the daemon reads it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << root_.str()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        // Close-on-exec keeps both pipe ends out of the children; the daemon gets just the copy
        // made as its standard output.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // With --nofork the daemon stays in the process whose id is stored here, so the
        // destructor's kill and waitpid reach it.
        bus_pid_ = spawn(
            {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, -1, out[1], environ_copy({}));
        ::close(out[1]);
        // Blocks until the daemon has printed a full line. The parent has closed its write end by
        // now, so a daemon that dies early gives end of file and an empty line instead of a hang.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
        // Has to be set before the keyring starts, which gets the address through its environment
        // and is then looked up on this bus.
        address_ = line;
        if (with_keyring) start_keyring();
    }

    // The keyring goes before the bus it is connected to. SIGKILL also ends a keyring that is
    // still frozen, where SIGTERM would stay pending. The temporary folder is a member, so it is
    // removed after this body, when both processes are gone.
    ~DbusSession() {
        for (pid_t pid : {keyring_pid_, bus_pid_}) {
            // An id of -1 means never started, and kill with -1 would signal every process this
            // user may signal.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                int status = 0;
                ::waitpid(pid, &status, 0);
            }
        }
    }

    // A copy would hold the same process ids and kill them a second time.
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    const std::string& address() const { return address_; }

    // Freezes the keyring so calls to it hang (a store that never answers).
    void freeze_keyring() const { ::kill(keyring_pid_, SIGSTOP); }
    // Lets a frozen keyring go on: the calls it held are answered.
    void thaw_keyring() const { ::kill(keyring_pid_, SIGCONT); }
    const std::filesystem::path& root() const { return root_.path(); }

    // Points this process's session bus at the private one. GIO caches the
    // session bus per process, so call this before any D-Bus use.
    void export_to_environment() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

    // Waits until a well-known name has an owner on the bus.
    bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        GError* error = nullptr;
        // A connection of its own, made from the address, leaves GIO's cached session bus alone.
        // The message bus flag makes GIO send the Hello call that a bus expects before anything
        // else.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr,
            nullptr,
            &error);
        // A failed connection returns false at once; it is not retried until the timeout.
        if (bus == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // The limit is checked between calls, and a call may itself take up to 2000 ms, so the
        // wait can run over by about that much.
        const auto until = std::chrono::steady_clock::now() + timeout;
        bool owned = false;
        while (!owned && std::chrono::steady_clock::now() < until) {
            GVariant* reply = g_dbus_connection_call_sync(bus,
                                                          "org.freedesktop.DBus",
                                                          "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus",
                                                          "NameHasOwner",
                                                          g_variant_new("(s)", name.c_str()),
                                                          G_VARIANT_TYPE("(b)"),
                                                          G_DBUS_CALL_FLAGS_NONE,
                                                          2000,
                                                          nullptr,
                                                          &error);
            if (reply != nullptr) {
                // The "b" format writes a gboolean, which is an int and wider than a C++ bool.
                gboolean has = FALSE;
                g_variant_get(reply, "(b)", &has);
                g_variant_unref(reply);
                owned = has != FALSE;
            }
            // GLib needs the error pointer to be null before the next call. A failed call just
            // counts as not owned yet.
            g_clear_error(&error);
            if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        g_object_unref(bus);
        return owned;
    }

private:
    void start_keyring() {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string home = root_ / "home";
        const std::string run = root_ / "run";
        // The home, data and runtime folders all point into the temporary folder, so the keyring
        // works on files there and not on the user's own keyring. --foreground keeps the stored
        // process id valid.
        keyring_pid_ = spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                             in[0],
                             -1,
                             environ_copy({"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                           "HOME=" + home,
                                           "XDG_RUNTIME_DIR=" + run,
                                           "XDG_DATA_HOME=" + home + "/.local/share"}));
        ::close(in[0]);
        // The keyring reads its unlock password from standard input up to end of file, which the
        // close after this write provides.
        [[maybe_unused]] auto n = ::write(in[1], "pw", 2);
        ::close(in[1]);
        // A running process is not enough: clients can reach the Secret Service once it owns its
        // name.
        if (!wait_for_name("org.freedesktop.secrets")) throw std::runtime_error("gnome-keyring did not start");
    }

    static std::vector<std::string> environ_copy(const std::vector<std::string>& overrides) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            // The key keeps its equals sign, so HOME= does not match a longer name such as
            // HOMEPAGE=.
            const auto key = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& o : overrides) replaced = replaced || o.rfind(key, 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        // Overrides are added even when the variable was not set before.
        env.insert(env.end(), overrides.begin(), overrides.end());
        return env;
    }

    // A descriptor of -1 connects that stream to /dev/null. Descriptors passed in still belong to
    // the caller, which closes them afterwards.
    static pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                       const std::vector<std::string>& env) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdin_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The bus and the keyring end with the test, however it ends: neither watches
        // its standard input.
        const std::vector<std::string> owned = test::owned_argv(argv);
        // The pointers refer into the strings of owned, which must stay alive and unchanged until
        // posix_spawnp has returned. The casts are needed because its signature takes non-const
        // char pointers.
        std::vector<char*> args;
        for (const auto& a : owned) args.push_back(const_cast<char*>(a.c_str()));
        // Both arrays must end with a null pointer, as exec expects.
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t pid = 0;
        // The error comes back as the return value, not through errno.
        const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        // Done before the result is checked, so the throw below does not leak the actions.
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        test::wait_until_owned(pid);
        return pid;
    }

    // Under /tmp itself: the bus socket's path must stay short.
    test::TempDir root_{"tarnivell-dbus", "/tmp"};
    std::string address_;
    // Both ids stay at -1 until a spawn succeeds, and the destructor relies on that.
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
};

}  // namespace tarnivell::test_peers
