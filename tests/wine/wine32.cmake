# Sets `wine` to the command that runs a 32-bit Windows program: Wine's 32-bit
# loader, an i386 Linux program. Where this machine's kernel cannot run 32-bit
# code, the loader runs under qemu's user-mode emulator, registered for i386
# programs in a namespace of the command's own (scripts/i386-binfmt.sh), so the
# 32-bit programs Wine starts in turn (the command processor of the pause) run
# there too; Wine's 64-bit services run natively, and `wine_emulated` is set.
# Leaves `wine` empty, saying why, when neither way is available.
set(wine "")
set(wine_emulated FALSE)
find_program(INTEGRAL_WINE32 NAMES wine PATHS /usr/lib/wine /usr/lib32/wine NO_DEFAULT_PATH)
if(NOT INTEGRAL_WINE32)
  message(STATUS "No Wine 32-bit loader (wine32:i386): the 32-bit Windows program is built but not run")
  return()
endif()
execute_process(COMMAND ${INTEGRAL_WINE32} --version RESULT_VARIABLE native OUTPUT_QUIET ERROR_QUIET)
if(native EQUAL 0)
  set(wine ${INTEGRAL_WINE32})
  return()
endif()

# qemu 7.2 treats MAP_FIXED_NOREPLACE as a hint, and Wine's reservation of its
# address space loops until it gives up; 10 runs it (scripts/qemu-backports.sh
# fetches it into the cache folder searched first).
function(integral_qemu_runs_wine result candidate)
  execute_process(COMMAND ${candidate} --version OUTPUT_VARIABLE version ERROR_QUIET)
  if(NOT version MATCHES "version ([0-9]+)\\." OR CMAKE_MATCH_1 LESS 10)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
set(cache "$ENV{XDG_CACHE_HOME}")
if(NOT cache)
  set(cache "$ENV{HOME}/.cache")
endif()
find_program(INTEGRAL_WINE32_QEMU NAMES qemu-i386 qemu-i386-static HINTS ${cache}/integral/qemu-backports/usr/bin
             VALIDATOR integral_qemu_runs_wine)
find_program(INTEGRAL_UNSHARE unshare)
if(NOT INTEGRAL_WINE32_QEMU OR NOT INTEGRAL_UNSHARE)
  message(STATUS "This kernel runs no 32-bit code and there is no qemu-i386 10 or later (scripts/qemu-backports.sh) "
                 "or no unshare: the 32-bit Windows program is built but not run")
  return()
endif()
set(wine ${PROJECT_SOURCE_DIR}/scripts/i386-binfmt.sh ${INTEGRAL_WINE32_QEMU} ${INTEGRAL_WINE32})
set(wine_emulated TRUE)
