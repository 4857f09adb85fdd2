# Run by CPack on the files it has staged, before it packs them: what a
# Debian package needs beyond CPack's own steps.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Without dpkg-shlibdeps CPack would build the package with no Depends, and
# only a status line would say so.
find_program(INTEGRAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT INTEGRAL_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is missing, so the package's Depends cannot be computed: "
                      "install dpkg-dev (apt-get install dpkg-dev) and pack again")
endif()

# Labelled with the machine's architecture by default, which need not be
# the build's.
if(NOT CPACK_INTEGRAL_DEBIAN_ARCHITECTURE)
  message(FATAL_ERROR "The build's Debian architecture is unknown (dpkg-architecture is missing, or knows no "
                      "Debian architecture for the compiler's target): install dpkg-dev and configure again")
endif()

# Stripped as Debian strips: besides the symbols, the compilers' .comment and
# .note sections, which nothing at run time reads.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(NOT IS_SYMLINK "${file}")
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND "${CPACK_INTEGRAL_STRIP}" --remove-section=.comment --remove-section=.note
                              --strip-unneeded "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
endforeach()
