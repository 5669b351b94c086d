# A quick run of every benchmark (one round, short recordings, a small minimum time), so a
# benchmark that breaks fails the suite instead of the next `./dev bench`. Their figures are
# printed, never compared: a loaded machine makes them meaningless as a pass mark.
# Included after the benchmarks' targets exist.
if(TARNIVELL_BUILD_BENCH AND TARNIVELL_BUILD_TESTS AND NOT TARNIVELL_SANITIZE)
  if(NOT TARNIVELL_E2E_SLOTS)
    set(TARNIVELL_E2E_SLOTS 2)
  endif()
  file(GLOB TARNIVELL_BENCH_PROGRAMS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/bench_*.cpp)
  foreach(src ${TARNIVELL_BENCH_PROGRAMS})
    get_filename_component(name ${src} NAME_WE)
    file(READ ${src} bench_text)
    if(bench_text MATCHES "BENCHMARK_MAIN")
      set(quick_args --benchmark_min_time=0.001)
    elseif(name STREQUAL "bench_rtsp")
      # One round, no warm-up, one second for each relay CPU reading.
      set(quick_args 1 0 1)
    else()
      # The programs of interleaved rounds take their count first, then their warm-ups.
      set(quick_args 1 0)
    endif()
    string(REGEX REPLACE "^bench_" "" short ${name})
    add_test(NAME bench_quick_${short} COMMAND ${name} ${quick_args})
    set_tests_properties(bench_quick_${short} PROPERTIES TIMEOUT 600 LABELS bench
      ENVIRONMENT GST_REGISTRY=${TARNIVELL_TEST_GST_REGISTRY} FIXTURES_REQUIRED gst_registry)
  endforeach()

  find_program(TARNIVELL_NODE node)
  if(TARNIVELL_NODE AND TARGET tarnivell AND TARGET bare-window AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/package.json)
    get_filename_component(TARNIVELL_NODE_DIR ${TARNIVELL_NODE} DIRECTORY)
    set(app $<TARGET_FILE:tarnivell>)
    set(bare $<TARGET_FILE:bare-window>)
    set(ipc $<TARGET_FILE:tarnivell-ipc>)
    # name, then the script's arguments for one short round: the shortest readings and
    # recordings that still take every figure (the shell's one round after its warm-up, the
    # stall's bare roads cut at 2 s).
    set(TARNIVELL_BENCH_SCRIPTS
      "headless_bench|${ipc}"
      "shell_bench|${app}|${bare}|1"
      "preview_bench|${app}|${bare}|${ipc}|1|2"
      "live_preview_bench|${app}|${bare}|${ipc}|1|1"
      "stall_bench|${app}|${bare}|1|2"
      "recording_stop_bench|${app}|1|16"
      "recording_button_bench|${app}|1|1|200|plain,bright|${bare}")
    foreach(entry ${TARNIVELL_BENCH_SCRIPTS})
      string(REPLACE "|" ";" parts "${entry}")
      list(POP_FRONT parts name)
      string(REGEX REPLACE "_bench$" "" short ${name})
      add_test(NAME bench_quick_${short}
        COMMAND ${TARNIVELL_NODE} ${PROJECT_SOURCE_DIR}/bench/${name}.mjs ${parts}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      # A window with its renderer and peers keeps about two cores busy, as an e2e file.
      set_tests_properties(bench_quick_${short} PROPERTIES TIMEOUT 900 LABELS bench
        PROCESSORS ${TARNIVELL_E2E_SLOTS}
        FIXTURES_REQUIRED "gst_registry;test_tmp"
        ENVIRONMENT "TARNIVELL_APP=${app};TARNIVELL_DIST_DIR=${PROJECT_SOURCE_DIR}/dist;NO_COLOR=1;GST_REGISTRY=${TARNIVELL_TEST_GST_REGISTRY};TMPDIR=${TARNIVELL_TEST_TMP}"
        ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TARNIVELL_NODE_DIR}")
    endforeach()
  endif()
endif()
