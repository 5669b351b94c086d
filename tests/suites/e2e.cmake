# End-to-end suite: node's test runner drives the real tarnivell window through
# playwright-core over the DevTools protocol (offscreen, and under Xvfb with a
# window manager for the window checks).
find_program(TARNIVELL_NODE node)
if(TARGET tarnivell AND TARNIVELL_NODE)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/node_modules/playwright-core)
    message(WARNING "tests/e2e has no node_modules: run ./dev deps (npm ci there) before ctest")
  endif()
  # One entry per file, so that each has its own time limit and the files can run beside
  # each other; node is given the file by name (Node 22 takes no folder). node's time
  # limit covers the whole file; each wait inside it has its own, shorter bound. A
  # window with its renderer and peers keeps about two cores busy, so it takes two slots,
  # except where ctest has fewer than four: most of a file's time is spent on real time
  # (a recording's seconds, a camera's time-out), so there two files run beside each
  # other rather than one after another.
  set(TARNIVELL_E2E_SLOTS 2)
  if(TARNIVELL_TEST_JOBS AND TARNIVELL_TEST_JOBS LESS 4)
    set(TARNIVELL_E2E_SLOTS 1)
  endif()
  file(GLOB TARNIVELL_E2E_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e
    ${PROJECT_SOURCE_DIR}/tests/e2e/tests/*.test.js)
  get_filename_component(TARNIVELL_NODE_DIR ${TARNIVELL_NODE} DIRECTORY)
  #
  # The TAP reporter (the default when not on a terminal, named so a newer Node keeps
  # it) ends with its counts; a file whose every case skipped, each with its reason on
  # its "# SKIP" line, passed none and failed none, and reads as skipped in ctest. A
  # file with one case passed and others skipped passes.
  foreach(file ${TARNIVELL_E2E_FILES})
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME e2e_${name}
      COMMAND ${TARNIVELL_NODE} --test --test-reporter=tap --test-concurrency=1 --test-timeout=360000 ${file}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
    set_tests_properties(e2e_${name} PROPERTIES
      TIMEOUT 600
      PROCESSORS ${TARNIVELL_E2E_SLOTS}
      LABELS e2e
      FIXTURES_REQUIRED "gst_registry;test_tmp"
      SKIP_REGULAR_EXPRESSION "# SKIP.*\n# pass 0\n# fail 0\n# cancelled 0\n"
      ENVIRONMENT "TARNIVELL_APP=$<TARGET_FILE:tarnivell>;TARNIVELL_DIST_DIR=${PROJECT_SOURCE_DIR}/dist;NO_COLOR=1;GST_REGISTRY=${TARNIVELL_TEST_GST_REGISTRY};TMPDIR=${TARNIVELL_TEST_TMP}"
      ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TARNIVELL_NODE_DIR}")
  endforeach()
endif()
