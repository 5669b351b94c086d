// open_camera_settings runs the desktop tools the storage service was given,
// so a test (or another desktop) can stand in for the system's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "../storage/fixture.hpp"
#include "commands/app_state.hpp"
#include "commands/system.hpp"

namespace {

using namespace tarnivell;

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
public:
    // The old value is copied into a string because the pointer from getenv may not survive
    // setenv. The name is kept as a bare pointer and must outlive the object, as the literals used
    // here do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty old_ means the variable was unset, which differs from set to an empty text, so
        // it is removed again.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// storage() is static and takes no arguments, so the test's home reaches it through this pointer,
// which must be set before storage() runs.
test::StorageHome* g_home = nullptr;

struct FakeDesktopServices : commands::DefaultServices {
    static storage::StorageService storage() { return storage::StorageService(g_home->deps()); }
};

TEST(CameraSettings, GoThroughTheInjectedDesktopTools) {
    test::StorageHome home;
    g_home = &home;
    const ScopedEnv home_env("HOME", home.home.str());
    const ScopedEnv data_env("XDG_DATA_HOME", home.home.str() + "/.local/share");
    commands::AppState state{FakeDesktopServices{}};

    struct Case {
        platform::ToolOutcome answer;
        Status expected;
    } cases[] = {
        {platform::ToolOutcome::finished(true), {}},
        {platform::ToolOutcome::finished(false),
         fail(codes::CAMERA_PERMISSION_DENIED, "The system camera settings could not be opened automatically.")},
        {platform::ToolOutcome::not_started("Permission denied (os error 13)"),
         fail(codes::CAMERA_PERMISSION_DENIED,
              "Unable to open the system camera settings. Permission denied (os error 13)")},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty list, so the check below proves exactly one tool call per
        // command.
        home.desktop->calls.clear();
        home.desktop->answer = c.answer;
        EXPECT_EQ(commands::open_camera_settings(state), c.expected)
            << (c.expected ? std::string("ok") : c.expected.error().message);
        EXPECT_EQ(home.desktop->calls, std::vector<std::string>{"camera-settings"});
    }
    g_home = nullptr;
}

}  // namespace
