/*
 * Claims the data folder with an exclusive flock and turns a failure into a refusal that can be
 * shown. The lock lives as long as the returned descriptor stays open, so the caller must not let
 * it close early. When another holder is found, the message's language comes from the state file's
 * settings, or from the desktop's variables if they name none.
 */
#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/desktop_env.hpp"
#include "util/os.hpp"

namespace tarnivell::app {
namespace {

constexpr const char* kLockName = ".tarnivell.lock";

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::string stored_locale(const std::filesystem::path& application_support) {
    std::ifstream in(application_support / "storage-state.json", std::ios::binary);
    if (!in) return "system";
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, broken JSON gives a discarded value, which is no object and so ends as
    // "system" like a missing file.
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object()) return "system";
    const auto settings = parsed.find("settings");
    if (settings == parsed.end() || !settings->is_object()) return "system";
    const auto locale = settings->find("locale");
    return locale != settings->end() && locale->is_string() ? locale->get<std::string>() : "system";
}

}  // namespace

std::expected<platform::Fd, LockRefused> lock_data_folder(const std::filesystem::path& application_support) {
    std::error_code ec;
    std::filesystem::create_directories(application_support, ec);
    const auto path = application_support / kLockName;
    // O_CLOEXEC keeps the descriptor out of programs started later: a child that inherited it
    // would go on holding the lock after this process ended. O_NOFOLLOW makes a symbolic link in
    // the lock file's place an error.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(
            LockRefused{false, "Tarnivell cannot lock its data folder. " + platform::os_error_text(errno)});
    }
    platform::Fd lock(fd);
    // LOCK_NB answers at once instead of waiting for the other process. EWOULDBLOCK alone means
    // that the folder is taken; live carries on without a lock after other errors.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(already_running(application_support));
        return std::unexpected(
            LockRefused{false, "Tarnivell cannot lock its data folder. " + platform::os_error_text(errno)});
    }
    return lock;
}

LockRefused already_running(const std::filesystem::path& application_support) {
    std::string locale = stored_locale(application_support);
    if (locale == "system") locale = shell::preferred_languages(env("LANGUAGE"), env("LANG")).front();
    // The prefix covers regional forms too, such as "zh-CN" and "zh-TW".
    if (locale.starts_with("zh")) return {true, "Tarnivell 已在使用此数据文件夹运行。", "好"};
    return {true, "Tarnivell is already running with this data folder.", "OK"};
}

}  // namespace tarnivell::app
