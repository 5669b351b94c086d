# The C++ style and lint checks (tools/lint-cpp.sh), labelled `lint` with the page's
# ESLint/Stylelint step, so `./dev lint` runs all three and `./dev test` fails on a finding.
find_program(TARNIVELL_CLANG_FORMAT clang-format-19)
find_program(TARNIVELL_CLANG_TIDY clang-tidy-19)
if(TARNIVELL_CLANG_FORMAT)
  add_test(NAME cpp_format COMMAND ${PROJECT_SOURCE_DIR}/tools/lint-cpp.sh format)
  set_tests_properties(cpp_format PROPERTIES LABELS lint TIMEOUT 300)
endif()
if(TARNIVELL_CLANG_TIDY)
  add_test(NAME cpp_tidy COMMAND ${PROJECT_SOURCE_DIR}/tools/lint-cpp.sh tidy ${PROJECT_BINARY_DIR})
  # Only the files changed since they last passed, unless TARNIVELL_TIDY=all (./dev lint,
  # CI): then the longest single entry, started first. It checks in units of files, one
  # per core it may use, and takes two test slots.
  set_tests_properties(cpp_tidy PROPERTIES LABELS lint TIMEOUT 1800 COST 1000 PROCESSORS 2)
endif()
