#pragma once

#include "util/version.hpp"

// What this build is, as the telemetry and diagnostic records report it.
namespace tarnivell::build {

inline constexpr const char* app_version = TARNIVELL_VERSION;

#if defined(__x86_64__)
inline constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* arch = "aarch64";
#else
inline constexpr const char* arch = "unknown";
#endif

}  // namespace tarnivell::build
