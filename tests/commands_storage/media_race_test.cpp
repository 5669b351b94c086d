// A folder of the media path is swapped for a link to a folder outside while
// delete_media and get_media_file_info run against it: nothing outside is
// deleted and no answer carries the outside file's facts.
// TARNIVELL_RACE_CALLS sets the number of calls of each command (default 300;
// a longer run by hand: 3000).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/ipc_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int race_calls() {
    const char* value = std::getenv("TARNIVELL_RACE_CALLS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 300;
}

void put(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(MediaPathRace, ASwappedLinkNeverLeadsOutsideTheMediaFolder) {
    tarnivell::testing::IpcSession ipc;
    const fs::path home = ipc.home();
    const fs::path cam = home / "Pictures" / "Tarnivell" / "cam";
    const fs::path outside = home / "outside";
    fs::create_directories(cam / "swap");
    fs::create_directories(outside);
    const std::string victim_content = "outside, never to be touched";
    put(outside / "x.jpg", victim_content);
    fs::create_directory_symlink(outside, cam / "other");
    const std::string inside_content = "in";
    const std::string target = (cam / "swap" / "x.jpg").string();
    const nlohmann::json args{{"path", target}};
    const std::string not_listed = "The requested media path could not be removed from the scaffold index.";

    // Each side alone: the real folder is read and deleted from, the link refused.
    put(cam / "swap" / "x.jpg", inside_content);
    EXPECT_EQ(ipc.call("get_media_file_info", args.dump()).value["fileSizeBytes"], inside_content.size());
    EXPECT_EQ(ipc.call("delete_media", args.dump()).value["message"], not_listed);
    EXPECT_FALSE(fs::exists(cam / "swap" / "x.jpg"));
    fs::rename(cam / "swap", cam / "real");
    fs::rename(cam / "other", cam / "swap");
    EXPECT_EQ(ipc.call("get_media_file_info", args.dump()).value["message"],
              "Unable to read media file details for the selected item. Permission denied (os error 13)");
    EXPECT_EQ(ipc.call("delete_media", args.dump()).value["message"],
              "Unable to delete the selected media file. Permission denied (os error 13)");
    fs::rename(cam / "swap", cam / "other");
    fs::rename(cam / "real", cam / "swap");

    // Swaps cam/swap (a real folder) and cam/other (the link) in one step,
    // again and again, putting the inside file back whenever it was deleted.
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread racer([&] {
        const std::string a = (cam / "swap").string();
        const std::string b = (cam / "other").string();
        while (!stop.load()) {
            std::error_code ec;
            const fs::path real = fs::is_symlink(cam / "swap", ec) ? cam / "other" : cam / "swap";
            if (!fs::exists(real / "x.jpg", ec)) put(real / "x.jpg", inside_content);
            if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });

    int deleted = 0, refused = 0, described = 0;
    const int calls = race_calls();
    for (int i = 0; i < calls; ++i) {
        auto info = ipc.call("get_media_file_info", args.dump(), 30s);
        ASSERT_TRUE(info.answered);
        if (info.ok) {
            ++described;
            EXPECT_NE(info.value["fileSizeBytes"], victim_content.size()) << "the outside file's facts";
        }
        auto gone = ipc.call("delete_media", args.dump(), 30s);
        ASSERT_TRUE(gone.answered);
        // Not in the recent list: a deleted file answers with the list's error.
        const std::string message = gone.ok ? "" : gone.value.value("message", "");
        if (message == not_listed) {
            ++deleted;
        } else {
            ++refused;
        }
        ASSERT_TRUE(fs::exists(outside / "x.jpg")) << "deleted outside after " << i + 1 << " calls";
    }
    stop = true;
    racer.join();
    std::ifstream in(outside / "x.jpg", std::ios::binary);
    std::string kept(victim_content.size() + 1, '\0');
    in.read(kept.data(), static_cast<std::streamsize>(kept.size()));
    kept.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(kept, victim_content);
    // How often each side was met depends on the timing alone.
    EXPECT_GT(swaps.load(), 0);
    std::fprintf(stderr,
                 "calls=%d deleted=%d refused=%d described=%d swaps=%ld\n",
                 calls,
                 deleted,
                 refused,
                 described,
                 swaps.load());
}

}  // namespace
