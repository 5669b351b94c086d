# The architecture notes' table of commands, checked against the runner's own list, so
# it cannot go stale: on a difference the entry prints it and the command that makes
# the table again.
if(TARGET tarnivell-ipc)
  add_test(NAME architecture_commands
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/command_table.py --check
            --runner $<TARGET_FILE:tarnivell-ipc> ${PROJECT_SOURCE_DIR}/ARCHITECTURE.md)
  set_tests_properties(architecture_commands PROPERTIES LABELS docs TIMEOUT 60)
endif()
