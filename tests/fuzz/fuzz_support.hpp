#pragma once

// What the fuzz targets share: the input as text, a check whose failure ends
// the run as a crash does (libFuzzer then keeps the input), and a quiet logger.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/log.hpp"

namespace tarnivell::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

// Parsers that log would fill the fuzzer's output; their lines are dropped.
inline void silence_log() {
    log::set_sink([](std::string_view) {});
}

}  // namespace tarnivell::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::tarnivell::fuzz::check_failed(#condition, __FILE__, __LINE__))
