# Run by CPack after it has packed: a zip archive is written again with its
# entries in the order of their names. CPack adds them in the order the file
# system lists the staged folder, which differs from one file system to
# another. Their times are already SOURCE_DATE_EPOCH's (reproducible_package.cmake);
# zip keeps local times, so they are written in one zone.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
get_filename_component(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY)
get_filename_component(top "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" NAME)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${staging}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(SORT entries)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${zip}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip -- ${entries}
                  WORKING_DIRECTORY "${staging}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
