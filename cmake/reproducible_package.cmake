# Run by CPack on the files it has staged, after the other scripts have
# changed them: every file and folder gets the time SOURCE_DATE_EPOCH gives
# (the commit's time, set by scripts/packages.sh), so the archives' entries
# carry no time of the build.
cmake_policy(VERSION 3.25)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged ITEMS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
