# cmake -DFOLDER=... -P fresh_folder.cmake: empties FOLDER (what an earlier run left
# there, a killed one's included) and makes it again, mode 0700.
if(NOT FOLDER)
  message(FATAL_ERROR "FOLDER is not set")
endif()
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(CHMOD ${FOLDER} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
