# End-to-end suite: node's test runner drives the real tarnivell window through
# playwright-core over the DevTools protocol (offscreen, and under Xvfb with a
# window manager for the window checks).
find_program(TARNIVELL_NODE node)
if(TARGET tarnivell AND TARNIVELL_NODE)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/node_modules/playwright-core)
    message(WARNING "tests/e2e has no node_modules: run ./dev deps (npm ci there) before ctest")
  endif()
  # The files by name: Node 20 takes a folder, Node 22 only files or globs.
  file(GLOB TARNIVELL_E2E_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e
    ${PROJECT_SOURCE_DIR}/tests/e2e/tests/*.test.js)
  add_test(NAME e2e
    COMMAND ${TARNIVELL_NODE} --test --test-concurrency=1 --test-timeout=120000 ${TARNIVELL_E2E_FILES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "TARNIVELL_APP=$<TARGET_FILE:tarnivell>;TARNIVELL_DIST_DIR=${PROJECT_SOURCE_DIR}/dist;NO_COLOR=1")
  get_filename_component(TARNIVELL_NODE_DIR ${TARNIVELL_NODE} DIRECTORY)
  set_tests_properties(e2e PROPERTIES ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TARNIVELL_NODE_DIR}")
endif()
