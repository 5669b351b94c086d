// The source commands end to end through tarnivell-ipc, with the fake camera library
// selected from the environment: rejections, answers, and a plug event.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "test_support.hpp"

using namespace tarnivell;
using Json = nlohmann::json;

namespace {

// Runs one tarnivell-ipc child per test and talks to it over pipes, one JSON text per line in each
// direction. A call goes out with a fresh id; read_until then gathers stdout and stderr together,
// parsed answers and events going to pending_ and log text to log_. next_matching and wait_log
// search those stores before they read more, so a line that arrives while something else is
// awaited is still found later. The tests write the camera script before the runner starts, check
// running() first, and then compare what comes back.
class Ipc {
public:
    // A failed spawn leaves child_ empty and its text in error_. The calling methods dereference
    // child_ unchecked, so a test must assert running() before it makes a call.
    explicit Ipc(const test::TempDir& dir, const std::string& cameras) {
        platform::SpawnOptions options;
        options.stdin_mode = platform::Stdio::piped;
        options.stderr_mode = platform::Stdio::piped;
        options.cwd = dir.path().string();
        options.env = {{"HOME", dir.path().string()},
                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                       {"TARNIVELL_CAMERA_BACKEND", "fake"},
                       {"TARNIVELL_FAKE_CAMERAS", cameras}};
        auto child = platform::spawn({std::string(TARNIVELL_BINARY_DIR) + "/tarnivell-ipc"}, options);
        if (!child) {
            error_ = child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
        stderr_ = child_->take_stderr();
    }
    ~Ipc() {
        if (child_) {
            // End of input asks the runner to finish by itself; one that is still there after ten
            // seconds is killed, so a hung runner cannot stall the test program.
            child_->close_stdin();
            if (!child_->wait_for(std::chrono::seconds(10))) child_->kill();
        }
    }
    const std::string& error() const { return error_; }
    bool running() const { return child_.has_value(); }

    // Sends one call and waits for its answer (event lines are kept aside).
    Json call(const std::string& command, const Json& args) {
        // Ids start at 1 in each Ipc, which is why the first test can compare a whole answer
        // holding "id":1.
        const int id = ++next_id_;
        const std::string line = Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
        // A failed write gives a null Json, the same result as a timeout or the end of the
        // answers.
        if (!child_->write_stdin(line)) return Json();
        return next_matching([id](const Json& j) { return j.contains("id") && j["id"] == id; },
                             std::chrono::seconds(30));
    }

    Json next_matching(const std::function<bool(const Json&)>& wanted, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (wanted(*it)) {
                    // Copied out before the erase, which would invalidate the iterator and the
                    // element behind it.
                    Json found = *it;
                    pending_.erase(it);
                    return found;
                }
            }
            if (!read_until(deadline)) return Json();
        }
    }

    // Waits until the runner's log holds `line`.
    bool wait_log(std::string_view line, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The search covers the whole log since the start, so a line printed during an earlier
        // call counts at once.
        while (log_.find(line) == std::string::npos) {
            if (!read_until(deadline)) return false;
        }
        return true;
    }

private:
    // Reads what either output has, waiting until the deadline; false once it passed
    // or the answers ended. Standard error is read too, so a full pipe never holds the runner.
    bool read_until(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so with 0.9 ms left this is already 0 and
        // the wait ends.
        if (left.count() <= 0) return false;
        pollfd p[2] = {{child_->stdout_fd(), POLLIN, 0}, {stderr_.get(), POLLIN, 0}};
        // Timeout and interruption both return true: the caller looks again and the deadline check
        // above decides. When stderr is gone only the first entry is polled, and p[1].revents
        // keeps its initial 0.
        if (::poll(p, stderr_.get() >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) return true;
        char chunk[4096];
        // Tests for any event, not just POLLIN, because a hangup must also lead to the read that
        // notices the end.
        if (p[1].revents != 0) {
            const ssize_t n = ::read(stderr_.get(), chunk, sizeof chunk);
            if (n > 0)
                log_.append(chunk, static_cast<std::size_t>(n));
            else
                stderr_ = platform::Fd();
        }
        if (p[0].revents == 0) return true;
        const ssize_t n = ::read(child_->stdout_fd(), chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one. After {"id":1}\n{"ev the first object is
        // queued and {"ev stays in buffer_ until its newline arrives.
        for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos; buffer_.erase(0, nl + 1)) {
            pending_.push_back(Json::parse(buffer_.substr(0, nl)));
        }
        return true;
    }

    std::optional<platform::Child> child_;
    platform::Fd stderr_;
    std::string log_;
    std::string error_;
    std::string buffer_;
    std::vector<Json> pending_;
    int next_id_ = 0;
};

// The rates stand highest first here, while the capabilities answer is expected in ascending
// order, [15,30].
Json camera_entry(const char* name, int index) {
    return {{"name", name},
            {"index", index},
            {"formats", {{{"pixelFormat", "MJPEG"}, {"width", 1280}, {"height", 720}, {"fps", {30, 15}}}}}};
}

}  // namespace

TEST(SourceCommandsIpc, AnswersAndRejectionsAsThePageSeesThem) {
    test::TempDir dir;
    const auto cameras = test_support::write_script(dir, {{"devices", {camera_entry("Bench Scope", 0)}}});
    Ipc ipc(dir, cameras);
    ASSERT_TRUE(ipc.running()) << ipc.error();

    // Has to stay the first call on this runner, since the expected text includes id 1.
    EXPECT_EQ(
        ipc.call("open_rtsp_source", {{"url", "RTSP://cam/x"}}),
        Json::parse(
            R"({"id":1,"err":{"code":"RTSP_TIMEOUT","message":"RTSP URLs must start with rtsp:// in the current scaffold.","retryable":true}})"));
    EXPECT_EQ(ipc.call("get_source_capabilities_for_source", {{"sourceId", "manual-rtsp-1"}})["ok"],
              Json::parse(R"({"resolutions":["1280x720","960x540","640x360"],"fpsOptions":[6,12,24],
                  "streamProfiles":[{"resolution":"1280x720","fpsOptions":[6,12,24]},{"resolution":"960x540","fpsOptions":[6,12,24]},
                                    {"resolution":"640x360","fpsOptions":[6,12,24]}],
                  "originalPreviewResolution":null,"originalPreviewFps":null,"canMirror":false,"adjustableParams":[]})"));
    EXPECT_EQ(ipc.call("list_sources", Json::object())["ok"],
              Json::parse(R"([{"id":"uvc:index:0","type":"uvc","name":"Bench Scope","connected":true,
                  "supportsPreview":true,"supportsSnapshot":true,"supportsRecording":true}])"));

    const Json opened = ipc.call("open_uvc_source", {{"sourceId", "uvc:index:0"}});
    // Stops the test on a rejection, because the next lines read sessionId from the result and
    // need it to be a string.
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const std::string session = opened["ok"]["sessionId"];
    EXPECT_TRUE(session.starts_with("uvc-")) << session;
    EXPECT_EQ(opened["ok"]["sourceType"], "uvc");
    const Json caps = ipc.call("get_source_capabilities", {{"sessionId", session}});
    EXPECT_EQ(caps["ok"]["resolutions"], Json::parse(R"(["1280x720"])"));
    EXPECT_EQ(caps["ok"]["fpsOptions"], Json::parse("[15,30]"));
    EXPECT_EQ(caps["ok"]["canMirror"], true);
    EXPECT_EQ(ipc.call("close_source", {{"sessionId", session}})["ok"], nullptr);
    // The first close has used up the session, so the same id is now rejected.
    EXPECT_EQ(ipc.call("close_source", {{"sessionId", session}})["err"]["code"], "CAMERA_DEVICE_LOST");

    const Json rtsp =
        ipc.call("open_rtsp_source", {{"url", "rtsp://cam/x"}, {"auth", nullptr}, {"displayName", nullptr}});
    EXPECT_EQ(rtsp["ok"]["sourceId"], "rtsp://cam/x");
    EXPECT_EQ(rtsp["ok"]["sourceType"], "rtsp");
    // A missing argument is rejected with a plain string, not with a record holding code and
    // message.
    EXPECT_EQ(ipc.call("open_rtsp_source", {{"auth", nullptr}})["err"],
              "invalid args `url` for command `open_rtsp_source`: command open_rtsp_source missing required key url");
    EXPECT_EQ(ipc.call("get_source_capabilities_for_source", {{"sourceId", "onvif-1"}})["err"]["message"],
              "The selected source identifier is not supported for capability lookup.");
}

TEST(SourceCommandsIpc, PluggingACameraInIsAnnounced) {
    test::TempDir dir;
    const auto cameras = test_support::write_script(dir, {{"devices", {camera_entry("Bench Scope", 0)}}});
    Ipc ipc(dir, cameras);
    ASSERT_TRUE(ipc.running()) << ipc.error();
    ASSERT_TRUE(ipc.call("list_sources", Json::object()).contains("ok"));
    // The monitor's first listing, on its own thread, is the baseline: a camera plugged in
    // before it is not announced.
    ASSERT_TRUE(ipc.wait_log("[source-monitor] watching count=1\n", std::chrono::seconds(30)));
    // Bench Scope stays in the new script, so the Otoscope is the one difference from the
    // baseline.
    test_support::write_script(dir, {{"devices", {camera_entry("Bench Scope", 0), camera_entry("Otoscope", 3)}}});
    // Accepts the first event of whatever kind, so a different event sent earlier would fail the
    // comparison below.
    const Json event = ipc.next_matching([](const Json& j) { return j.contains("event"); }, std::chrono::seconds(15));
    EXPECT_EQ(event,
              Json::parse(R"({"event":"source/attached","payload":{"sourceId":"uvc:index:3","sourceType":"uvc"}})"));
}
