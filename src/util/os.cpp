#include "util/os.hpp"

#include <pthread.h>

#include <cstring>

#include <fmt/format.h>

namespace tarnivell::util {

std::string errno_text(int error) {
    // strerrordesc_np reads a constant table: unlike strerror it neither shares
    // a buffer between threads nor follows LC_MESSAGES.
    const char* desc = ::strerrordesc_np(error);
    if (desc == nullptr) return fmt::format("Unknown error {}", error);
    return desc;
}

void name_this_thread(std::string_view name) {
    constexpr std::size_t kLimit = 15;
    const std::string cut(name.substr(0, kLimit));
    (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tarnivell::util
