# The page's own suites: unit tests (Vitest, jsdom) and the capture road in Chromium.
find_program(TARNIVELL_NPM npm)
find_program(TARNIVELL_NODE node)
if(TARNIVELL_NPM AND EXISTS ${PROJECT_SOURCE_DIR}/ui/package.json)
  add_test(NAME ui_unit
    COMMAND ${TARNIVELL_NPM} test --prefix ${PROJECT_SOURCE_DIR}/ui
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui)
  set_tests_properties(ui_unit PROPERTIES TIMEOUT 300 ENVIRONMENT "CI=1;NO_COLOR=1")
endif()
