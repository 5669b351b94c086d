# Fuzz targets: tests/fuzz/<name>/target.cpp, each a LLVMFuzzerTestOneInput over
# one parser we own, with a small corpus in tests/fuzz/<name>/corpus/. Every
# build links them with our standalone runner and replays the corpus under
# ctest (fuzz_<name>); a TARNIVELL_FUZZ build links libFuzzer instead, for
# ./dev fuzz NAME SECONDS.
file(GLOB TARNIVELL_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*/target.cpp)
foreach(src ${TARNIVELL_FUZZ_SOURCES})
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(name ${dir} NAME)
  if(TARNIVELL_FUZZ)
    add_executable(fuzz_${name} ${src} ${TARNIVELL_SANITIZER_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${src} ${PROJECT_SOURCE_DIR}/tests/fuzz/standalone_runner.cpp
      ${TARNIVELL_SANITIZER_SOURCES})
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${dir}/corpus)
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT ${TARNIVELL_TEST_TIMEOUT} LABELS fuzz)
  endif()
  target_compile_options(fuzz_${name} PRIVATE ${TARNIVELL_WARNINGS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
  target_link_libraries(fuzz_${name} PRIVATE tarnivell_core)
endforeach()
