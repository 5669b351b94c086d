# Instrumented builds, each in a build folder of its own (see ./dev):
#   TARNIVELL_SANITIZE=address  ASan + UBSan over the core, the runner and the C++ tests
#   TARNIVELL_SANITIZE=thread   TSan, for the tests that use threads
#   TARNIVELL_FUZZ=ON           clang with libFuzzer, ASan and UBSan for the fuzz targets
# Any finding ends the process, so a test with one fails. Every executable links
# TARNIVELL_SANITIZER_SOURCES (the sanitizers' settings; empty in a plain build).
set(TARNIVELL_TEST_TIMEOUT 300)
set(TARNIVELL_SANITIZER_SOURCES "")
# -Og -g1: a third of the compile time of -O2 -g under the sanitizers, with line numbers in reports.
set(TARNIVELL_ASAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Og -g1)

if(TARNIVELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNIVELL_FUZZ needs clang (./dev fuzz uses clang-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(TARNIVELL_SANITIZE STREQUAL "address")
  add_compile_options(${TARNIVELL_ASAN_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  set(TARNIVELL_TEST_TIMEOUT 900)
elseif(TARNIVELL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Og -g1)
  add_link_options(-fsanitize=thread)
  set(TARNIVELL_TEST_TIMEOUT 900)
elseif(TARNIVELL_SANITIZE)
  message(FATAL_ERROR "TARNIVELL_SANITIZE is address or thread, not ${TARNIVELL_SANITIZE}")
endif()

if(TARNIVELL_FUZZ OR TARNIVELL_SANITIZE)
  add_library(tarnivell_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/default_options.cpp)
  target_compile_definitions(tarnivell_sanitizer_options PRIVATE
    TARNIVELL_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/lsan.supp"
    TARNIVELL_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
  set(TARNIVELL_SANITIZER_SOURCES $<TARGET_OBJECTS:tarnivell_sanitizer_options>)
endif()
