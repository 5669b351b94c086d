// start_preview through its command: the relay's ffmpeg is looked up without
// the preview lock held, so previews started together do not queue behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../support/app_state.hpp"
#include "../support/temp_dir.hpp"
#include "commands/app_state.hpp"
#include "commands/preview.hpp"

namespace tarnivell::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

commands::AppState* g_state = nullptr;
std::string g_ffmpeg;
bool g_lookup_saw_preview_lock_free = false;
int g_lookups = 0;
std::thread g_other;  // joined once the start has ended and the lock is free at the latest

struct ProbingServices : test::FolderServices {
    using FolderServices::FolderServices;
    static PreviewService preview() {
        return PreviewService([] {
            ++g_lookups;
            // Another thread must be able to take the preview lock meanwhile.
            auto taken = std::make_shared<std::promise<void>>();
            auto done = taken->get_future();
            g_other = std::thread([taken] {
                (void)g_state->preview.lock();
                taken->set_value();
            });
            g_lookup_saw_preview_lock_free = done.wait_for(10s) == std::future_status::ready;
            return std::optional<std::string>(g_ffmpeg);
        });
    }
};

TEST(StartPreviewCommand, LooksTheRelayToolUpOutsideThePreviewLock) {
    const test::TempDir dir("tarnivell-start");
    const fs::path& home = dir.path();
    g_ffmpeg = (home / "ffmpeg").string();
    std::ofstream(g_ffmpeg) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(g_ffmpeg, fs::perms::owner_all);
    {
        commands::AppState state{ProbingServices{home}};
        g_state = &state;
        auto session =
            state.camera.lock()->open_rtsp_source("rtsp://127.0.0.1:9/x", std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(session) << session.error().message;

        auto handle = commands::start_preview(session->session_id, contracts::PreviewOptions{}, state);
        g_other.join();
        ASSERT_TRUE(handle) << handle.error().message;
        EXPECT_EQ(handle->transport, "mjpeg-stream");
        EXPECT_EQ(g_lookups, 1);
        EXPECT_TRUE(g_lookup_saw_preview_lock_free);
        EXPECT_TRUE(commands::stop_preview(session->session_id, state));
        g_state = nullptr;
    }
}

}  // namespace
}  // namespace tarnivell::preview
