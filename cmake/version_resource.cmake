# A version resource on each Windows file: the project's version, name and
# copyright, and what the file is, from one template (version_resource.rc.in).
if(NOT WIN32)
  return()
endif()
enable_language(RC)

function(integral_version_resource target description)
  set(resource_description "${description}")
  set(resource_name ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(resource_file_type VFT_APP)
    set(resource_file_name ${target}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(resource_file_type VFT_DLL)
    set(resource_file_name ${CMAKE_SHARED_LIBRARY_PREFIX}${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_resource.rc.in
                 ${PROJECT_BINARY_DIR}/version_resource/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version_resource/${target}.rc)
endfunction()

integral_version_resource(integral "Computes pi by the midpoint rule on an emulated GPU runtime")
integral_version_resource(cudart_emu "The emulated GPU runtime of integral")
