# Where installation puts the program, and the packages CPack makes of it: a
# Debian package from a Linux build, a zip archive from a Windows one.
#
# The program finds its runtime library beside itself ($ORIGIN), so the two are
# installed together: at the top of a Windows tree; elsewhere in a folder of
# their own under lib/, reached through the symlink bin/integral.
set(CPACK_PACKAGE_CONTACT "Seed 1a382376 maintainers <maintainers@users.noreply.c-seed-1a382376.example>")

# The licence's copyright line and terms, from LICENSE alone: the Debian
# copyright file and the Windows files' version resources repeat them.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE INTEGRAL_LICENSE)
if(NOT INTEGRAL_LICENSE MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence's terms")
endif()
set(INTEGRAL_COPYRIGHT "${CMAKE_MATCH_1}")
set(INTEGRAL_LICENSE_TERMS "${CMAKE_MATCH_2}")

if(WIN32)
  set(INTEGRAL_INSTALL_DIR .)
  # Text files as Windows reads them: CR LF line ends, a .txt name.
  foreach(file IN ITEMS packaging/README.txt packaging/THIRD-PARTY-NOTICES.txt LICENSE)
    get_filename_component(name ${file} NAME_WE)
    configure_file(${PROJECT_SOURCE_DIR}/${file} ${PROJECT_BINARY_DIR}/packaging/${name}.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${name}.txt DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
else()
  set(INTEGRAL_INSTALL_DIR lib/${PROJECT_NAME})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
  file(CREATE_LINK ../${INTEGRAL_INSTALL_DIR}/integral ${PROJECT_BINARY_DIR}/packaging/integral SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/integral DESTINATION bin)
  # Debian's machine-readable format: the licence's terms indented by one
  # space, an empty line as " .".
  string(REPLACE "\n\n" "\n.\n" terms "${INTEGRAL_LICENSE_TERMS}")
  string(REPLACE "\n" "\n " INTEGRAL_LICENSE_TERMS " ${terms}")
  configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION share/doc/${PROJECT_NAME})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "computes pi by the midpoint rule on an emulated GPU runtime")
# Lines kept within 80 columns, as the Debian tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "A console program that computes the integral of 4 / (1 + x^2) over [0, 1],
that is pi, by the midpoint rule with 10000 subintervals. The integrand is
evaluated by a data-parallel kernel run through a small emulation of a GPU
runtime of the configure / set-up-argument / launch generation, which runs it
on the CPU. The program prints the result with a decimal comma and waits for
one key press.")
set(CPACK_STRIP_FILES ON)

# Debian revision 1 of the project's version: integral_<version>-1_<arch>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_package.cmake
                            ${PROJECT_SOURCE_DIR}/cmake/reproducible_package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/zip_package.cmake)
set(CPACK_INTEGRAL_STRIP ${CMAKE_STRIP})
# The manual page, and the changelog Debian policy asks for, compressed as
# policy says; the changelog is the package's alone, left out of a plain install.
find_program(INTEGRAL_GZIP gzip)
if(NOT WIN32 AND INTEGRAL_GZIP)
  foreach(page IN ITEMS integral.1 changelog.Debian)
    configure_file(packaging/${page} ${PROJECT_BINARY_DIR}/packaging/${page} @ONLY)
    execute_process(COMMAND ${INTEGRAL_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/${page}
                    OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/integral.1.gz DESTINATION share/man/man1)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION share/doc/${PROJECT_NAME}
          COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
# The Debian architecture of the compiler's target, not of the machine that
# packs it; without dpkg-architecture, packing stops (cmake/debian_package.cmake).
find_program(INTEGRAL_DPKG_ARCHITECTURE dpkg-architecture)
if(NOT WIN32 AND INTEGRAL_DPKG_ARCHITECTURE)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${INTEGRAL_DPKG_ARCHITECTURE} -t ${target} -q DEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_INTEGRAL_DEBIAN_ARCHITECTURE "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")

include(CPack)
