# The page's own suites: unit tests (Vitest, jsdom), the lint step, and the built page with the capture
# road in Debian's Chromium (node's test runner; the page is served from dist/, which
# `./dev build` makes).
find_program(TARNIVELL_NPM npm)
find_program(TARNIVELL_NODE node)
if(TARNIVELL_NPM AND TARNIVELL_NODE AND EXISTS ${PROJECT_SOURCE_DIR}/ui/package.json)
  # npm keeps its cache, logs and update check in the caller's home, and Node 22's compile
  # cache (eslint, vite) goes to /tmp: the suites keep both caches in the build folder.
  set(TARNIVELL_TEST_NPM_ENV "npm_config_cache=${PROJECT_BINARY_DIR}/test-cache/npm;npm_config_logs_max=0;npm_config_update_notifier=false;NODE_COMPILE_CACHE=${PROJECT_BINARY_DIR}/test-cache/node-compile")
  add_test(NAME ui_unit
    COMMAND ${TARNIVELL_NPM} test --prefix ${PROJECT_SOURCE_DIR}/ui
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
  # The tools' own scripts ask for `node` on PATH: the same Node as TARNIVELL_NODE.
  get_filename_component(TARNIVELL_NODE_DIR ${TARNIVELL_NODE} DIRECTORY)
  # The whole suite takes about a minute on a quiet machine and several with every core busy.
  # Vitest's summary names no passed or failed file or test ("Test Files  1 skipped (1)",
  # "Tests  4 skipped (4)") when every one skipped.
  # The page's suites start first (COST), with clang-tidy: they fill the cores that the
  # tests waiting on real time leave, instead of running last on a machine that waits
  # for them alone.
  set_tests_properties(ui_unit PROPERTIES TIMEOUT 900 COST 900 ENVIRONMENT "CI=1;NO_COLOR=1;TARNIVELL_IPC=$<TARGET_FILE:tarnivell-ipc>;${TARNIVELL_TEST_NPM_ENV}"
    SKIP_REGULAR_EXPRESSION "Test Files +[0-9]+ skipped \\(.*Tests +[0-9]+ skipped \\("
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TARNIVELL_NODE_DIR}")

  # What the window's engine (Chromium 102) lacks, and the rules of hooks.
  add_test(NAME ui_lint
    COMMAND ${TARNIVELL_NPM} run lint --prefix ${PROJECT_SOURCE_DIR}/ui
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
  set_tests_properties(ui_lint PROPERTIES TIMEOUT 300 COST 700 LABELS lint ENVIRONMENT "NO_COLOR=1;${TARNIVELL_TEST_NPM_ENV}")

  # Skipped when no case passed and some skipped, as the e2e files (tests/suites/e2e.cmake).
  add_test(NAME ui_browser
    COMMAND ${TARNIVELL_NODE} --test --test-reporter=tap
      browser-tests/page.test.mjs browser-tests/capture.test.mjs
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
  set_tests_properties(ui_browser PROPERTIES TIMEOUT 300 COST 800
    SKIP_REGULAR_EXPRESSION "# SKIP.*\n# pass 0\n# fail 0\n# cancelled 0\n"
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TARNIVELL_NODE_DIR}")
endif()
