// tarnivell-ipc: the full start-up without a window. Reads one call per line on
// standard input, {"id":1,"cmd":"get_app_settings","args":{}} (or "bytes":
// "<base64>" instead of "args" for a raw byte payload), and writes one line per
// answer, {"id":1,"ok":<value>} or {"id":1,"err":<rejection>}, plus one line per
// event, {"event":"source/attached","payload":{...}}. Exits 0 once standard
// input has closed and every answer, async ones included, is out.
//
// tarnivell-ipc --list-commands prints the registered commands instead, as
// {"commands":[{"name":"set_mirror","args":[{"key":"sessionId","required":true},...]},...]}
// in table order, and exits without starting anything.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "commands/capture.hpp"
#include "bridge/dispatch.hpp"
#include "json/json.hpp"
#include "shell/event_sink.hpp"
#include "source_monitor/source_monitor.hpp"
#include "util/base64.hpp"

namespace {

using namespace tarnivell;

// Lines from the main thread, runtime tasks and the source monitor, one at a time.
class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::string out = text;
        out.push_back('\n');
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n <= 0) return;  // the reader has gone (SIGPIPE is ignored)
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    std::mutex mutex_;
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

void handle_line(commands::AppState& state, const std::string& line, const std::shared_ptr<Output>& out,
                 const std::shared_ptr<Pending>& pending) {
    auto parsed = json::parse(line);
    nlohmann::json id = nullptr;
    auto reply_error = [&](const std::string& text) {
        out->line("{\"id\":" + id.dump() + ",\"err\":" + json::to_compact(text) + "}");
    };
    if (!parsed) return reply_error("invalid request line: " + parsed.error());
    if (!parsed->is_object()) return reply_error("invalid request line: expected an object");
    if (auto it = parsed->find("id"); it != parsed->end()) id = *it;
    auto cmd = parsed->find("cmd");
    const std::string* name_ptr = cmd == parsed->end() ? nullptr : cmd->get_ptr<const std::string*>();
    if (name_ptr == nullptr) return reply_error("invalid request line: \"cmd\" must be a string");

    bridge::Invoke call;
    call.command = *name_ptr;
    if (auto bytes = parsed->find("bytes"); bytes != parsed->end()) {
        const std::string* text = bytes->get_ptr<const std::string*>();
        if (text == nullptr) return reply_error("invalid request line: \"bytes\" must be a Base64 string");
        auto decoded = util::base64_decode_strict(*text);
        if (!decoded) return reply_error("invalid request line: \"bytes\": " + decoded.error());
        call.args = std::move(*decoded);
    } else if (auto args = parsed->find("args"); args != parsed->end()) {
        call.args = *args;
    } else {
        call.args = nlohmann::json(nullptr);
    }

    const std::string prefix = "{\"id\":" + id.dump() + ",";
    pending->add();
    call.responder.resolve = [out, pending, prefix](std::string value) {
        out->line(prefix + "\"ok\":" + value + "}");
        pending->done();
    };
    call.responder.reject = [out, pending, prefix](std::string value) {
        out->line(prefix + "\"err\":" + value + "}");
        pending->done();
    };
    const std::string name = call.command;
    if (!bridge::dispatch_command(state, std::move(call))) {
        out->line(prefix + "\"err\":" + json::to_compact(bridge::not_found_text(name)) + "}");
        pending->done();
    }
}

// The page's tests compare their client with this list.
void print_commands() {
    nlohmann::json commands = nlohmann::json::array();
    for (const auto& entry : bridge::registered_commands()) {
        nlohmann::json args = nlohmann::json::array();
        for (const auto& arg : entry.args) args.push_back({{"key", arg.key}, {"required", arg.required}});
        commands.push_back({{"name", entry.name}, {"args", std::move(args)}});
    }
    std::cout << nlohmann::json{{"commands", std::move(commands)}}.dump(2) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list-commands") {
        print_commands();
        return 0;
    }
    if (argc > 1) {
        std::cerr << "usage: tarnivell-ipc [--list-commands]  (calls, one per line, on standard input)\n";
        return 2;
    }
    app::prepare_process();
    app::load_dotenv();
    // Never dropped: tasks and the source monitor may still reach it until the process ends.
    commands::AppState* state = app::build_app_state().release();

    auto out = std::make_shared<Output>();
    auto pending = std::make_shared<Pending>();
    auto sink = std::make_shared<PrintingSink>(out);
    // The window shell starts it from its setup hook; here start-up is done.
    source_monitor::start_source_monitor(sink);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        handle_line(*state, line, out, pending);
    }
    pending->wait_all();
    // Recordings still running are finished and stored, relay children reaped.
    commands::stop_capture_at_exit(*state);
    std::fflush(stdout);
    // Skip static destruction: runtime workers and the monitor thread may still be running.
    std::_Exit(0);
}
