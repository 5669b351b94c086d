#pragma once

// Drives the headless runner: one tarnivell-ipc process per run, a fresh HOME,
// stub programs first on PATH, and the answers read back by call id.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"
#include "platform/process.hpp"

namespace tarnivell::test {

struct IpcAnswer {
    bool ok = false;
    nlohmann::json value;  // the result, or the rejection record
    std::string text;      // the runner's compact text of either
};

class IpcHome {
public:
    TempDir home;
    TempDir tmp;  // TMPDIR of the runner
    std::string stubs = home / "stubs";
    std::string bus_address = "unix:path=/nonexistent/tarnivell-no-bus";
    std::string last_stderr;
    std::string path_env = stubs + ":/usr/bin:/bin";             // PATH of the runner
    std::vector<std::pair<std::string, std::string>> extra_env;  // more variables of the runner

    IpcHome() { std::filesystem::create_directories(stubs); }

    std::string state_file() const { return home / ".local/share/Tarnivell/storage-state.json"; }
    std::string media() const { return home / "Pictures/Tarnivell"; }

    // An executable stub on the runner's PATH: a small script body.
    void stub(const std::string& name, const std::string& body) const {
        const std::string path = stubs + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // Runs the calls (command, args JSON) in one runner and answers them by position.
    std::vector<IpcAnswer> run(const std::vector<std::pair<std::string, std::string>>& calls) {
        std::string input;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"" + calls[i].first +
                     "\",\"args\":" + calls[i].second + "}\n";
        }
        platform::RunOptions options;
        options.stdin_bytes = input;
        options.timeout = std::chrono::seconds(60);
        options.env = {{"HOME", home.str()},
                       {"XDG_DATA_HOME", ""},
                       {"TMPDIR", tmp.str()},
                       {"PATH", path_env},
                       {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                       {"TARNIVELL_MATOMO_TRACKING_URL", ""},
                       {"TARNIVELL_DISTRIBUTION_CHANNEL", ""}};
        options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
        auto out = platform::run({std::string(TARNIVELL_BINARY_DIR) + "/tarnivell-ipc"}, options);
        std::vector<IpcAnswer> answers(calls.size());
        if (!out) {
            ADD_FAILURE() << "tarnivell-ipc did not start: " << out.error().message;
            return answers;
        }
        EXPECT_TRUE(out->success()) << out->stderr_bytes;
        last_stderr = out->stderr_bytes;
        std::size_t start = 0;
        const std::string& text = out->stdout_bytes;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string raw = text.substr(start, end - start);
            const auto line = nlohmann::json::parse(raw, nullptr, false);
            start = end == std::string::npos ? text.size() : end + 1;
            if (!line.is_object() || !line.contains("id")) continue;
            const auto id = line["id"].get<std::size_t>();
            if (id >= answers.size()) continue;
            answers[id].ok = line.contains("ok");
            answers[id].value = answers[id].ok ? line["ok"] : line["err"];
            // The value's own text, key order kept: {"id":N,"ok":<value>}.
            const std::string marker = answers[id].ok ? "\"ok\":" : "\"err\":";
            const std::size_t at = raw.find(marker);
            answers[id].text = raw.substr(at + marker.size(), raw.size() - at - marker.size() - 1);
        }
        return answers;
    }

    IpcAnswer call(const std::string& command, const std::string& args = "{}") { return run({{command, args}})[0]; }
};

inline std::string error_message(const IpcAnswer& a) {
    return a.value.is_object() ? a.value.value("message", "") : std::string();
}

// A text as a JSON string literal, for a hand-written argument object.
inline std::string json_text(const std::string& s) {
    return nlohmann::json(s).dump();
}

}  // namespace tarnivell::test
