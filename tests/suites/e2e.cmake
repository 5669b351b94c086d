# End-to-end suite: node's test runner drives the real tarnivell window through
# playwright-core over the DevTools protocol (offscreen, and under Xvfb with a
# window manager for the window checks).
find_program(TARNIVELL_NODE node)
if(TARGET tarnivell AND TARNIVELL_NODE)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/node_modules/playwright-core)
    message(WARNING "tests/e2e has no node_modules: run ./dev deps (npm ci there) before ctest")
  endif()
  # One entry per file, so that each has its own time limit and the files can run beside
  # each other; node is given the file by name (Node 22 takes no folder).
  file(GLOB TARNIVELL_E2E_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e
    ${PROJECT_SOURCE_DIR}/tests/e2e/tests/*.test.js)
  get_filename_component(TARNIVELL_NODE_DIR ${TARNIVELL_NODE} DIRECTORY)
  foreach(file ${TARNIVELL_E2E_FILES})
    get_filename_component(name ${file} NAME_WE)
    # axe-core's pass over the screens of a look (the ONVIF dialog's four looks among
    # them) and the keyboard walk through every control take minutes on a busy machine.
    set(limit_ms 120000)
    if(name MATCHES "^(accessibility_|dialogs_onvif$|keyboard$)")
      set(limit_ms 300000)
    endif()
    add_test(NAME e2e_${name}
      COMMAND ${TARNIVELL_NODE} --test --test-concurrency=1 --test-timeout=${limit_ms} ${file}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
    set_tests_properties(e2e_${name} PROPERTIES
      TIMEOUT 600
      LABELS e2e
      ENVIRONMENT "TARNIVELL_APP=$<TARGET_FILE:tarnivell>;TARNIVELL_DIST_DIR=${PROJECT_SOURCE_DIR}/dist;NO_COLOR=1"
      ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TARNIVELL_NODE_DIR}")
  endforeach()
endif()
