# Reads the version resource back from built Windows files (windres decompiles
# a PE file's resources) and checks it against the project: file and product
# version, product name, the copyright line of LICENSE, a description, the
# file's own name and its type (program or DLL).
#
#   cmake -DWINDRES=<windres> -DVERSION=<x.y.z> -DFILES="<integral.exe>;<libcudart_emu.dll>" -P version_resource.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${CMAKE_CURRENT_LIST_DIR}/../../LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) [^\n]+" copyright "${license}")
string(REPLACE "." "," numbers "${VERSION},0")

function(expect file what actual expected)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${file}: ${what} is \"${actual}\", not \"${expected}\"")
  endif()
endfunction()

foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  execute_process(COMMAND "${WINDRES}" -i "${file}" -O rc OUTPUT_VARIABLE rc RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT rc MATCHES "\n1 VERSIONINFO\n")
    message(SEND_ERROR "${name}: no version resource")
    continue()
  endif()
  foreach(field IN ITEMS FILEVERSION PRODUCTVERSION FILETYPE)
    string(REGEX MATCH "\n ${field} ([^\n]+)\n" _ "${rc}")
    string(REPLACE " " "" ${field} "${CMAKE_MATCH_1}")
  endforeach()
  expect(${name} FILEVERSION "${FILEVERSION}" "${numbers}")
  expect(${name} PRODUCTVERSION "${PRODUCTVERSION}" "${numbers}")
  # VFT_APP or VFT_DLL
  if(name MATCHES "\\.exe$")
    expect(${name} FILETYPE "${FILETYPE}" 0x1)
  else()
    expect(${name} FILETYPE "${FILETYPE}" 0x2)
  endif()
  foreach(key IN ITEMS FileVersion ProductVersion ProductName LegalCopyright OriginalFilename FileDescription)
    string(REGEX MATCH "\n *VALUE \"${key}\", \"([^\"\n]*)\"\n" _ "${rc}")
    set(${key} "${CMAKE_MATCH_1}")
  endforeach()
  expect(${name} FileVersion "${FileVersion}" "${VERSION}")
  expect(${name} ProductVersion "${ProductVersion}" "${VERSION}")
  expect(${name} ProductName "${ProductName}" integral)
  expect(${name} LegalCopyright "${LegalCopyright}" "${copyright}")
  expect(${name} OriginalFilename "${OriginalFilename}" "${name}")
  if(FileDescription STREQUAL "")
    message(SEND_ERROR "${name}: no FileDescription")
  endif()
  message(STATUS "${name}: version ${FileVersion}, \"${FileDescription}\"")
endforeach()
