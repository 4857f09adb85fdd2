# Runs device_fault_test under Wine, for the device-memory checker:
#
#   -DKERNEL=<case> -DCHECK=<CUDART_EMU_CHECK> -DEXPECTED=<line>
#       a kernel's bad access: exactly that line on standard error, status 70
#   -DFAULT=<fault> -DHANDLING=default|filter
#       a fault that is no kernel's device access, run with the checker
#       installed by a launch and with no launch at all: the same status, the
#       same lines of the program's own, no line of the checker's
#
#   cmake -DPROGRAM=<device_fault_test.exe> -DWORK=<dir> -DCASE=<test's name> ... -P device_fault.cmake
#         -- <wine command>
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/wine_environment.cmake)
# No debugger is started for an unhandled exception: Wine's takes 15 s, and
# the status the process then ends with depends on its timing. Without it the
# process ends with the exception's code, as a Windows process does.
set(ENV{WINEDLLOVERRIDES} "$ENV{WINEDLLOVERRIDES};winedbg.exe=d")

# Runs the program with ARGN; sets status, and standard error as error (its
# text) and error_hex (its bytes: only these keep the carriage returns). Each
# test has files of its own (CASE is its name), as tests run side by side.
macro(run_test_program)
  string(JOIN _ file device_fault ${CASE} ${ARGN})
  execute_process(COMMAND ${WINE} "${PROGRAM}" ${ARGN} INPUT_FILE /dev/null OUTPUT_QUIET
                  ERROR_FILE "${WORK}/${file}.err" RESULT_VARIABLE status TIMEOUT 60)
  file(READ "${WORK}/${file}.err" error)
  file(READ "${WORK}/${file}.err" error_hex HEX)
endmacro()

if(DEFINED KERNEL)
  set(ENV{CUDART_EMU_CHECK} "${CHECK}")
  run_test_program(${KERNEL})
  expect_equal("exit status" "${status}" 70)
  string(HEX "${EXPECTED}\r\n" expected_hex)
  if(NOT error_hex STREQUAL expected_hex)
    expect_equal("standard error" "${error}" "${EXPECTED}\n")
    expect_equal("standard error's bytes" "${error_hex}" "${expected_hex}")
  endif()
else()
  # Wine's own lines are left out of the comparison: they carry the thread's
  # number, and whether Wine reports a stack overflow or ends the process
  # before it can depends on where the stack stood when it overflowed.
  unset(ENV{CUDART_EMU_CHECK})
  run_test_program(${FAULT} ${HANDLING} unwatched)
  set(unwatched_status "${status}")
  string(REGEX MATCHALL "program's filter: [^\n]*" unwatched_lines "${error}")
  if(status EQUAL 0)
    message(SEND_ERROR "the fault did not happen: status 0, standard error \"${error}\"")
  endif()
  run_test_program(${FAULT} ${HANDLING} watched)
  message(STATUS "status ${status}, standard error \"${error}\"")
  string(REGEX MATCHALL "program's filter: [^\n]*" lines "${error}")
  expect_equal("exit status with the checker" "${status}" "${unwatched_status}")
  expect_equal("the program's lines with the checker" "${lines}" "${unwatched_lines}")
  if(error MATCHES "cudart_emu")
    message(SEND_ERROR "the checker reported a fault that is not a kernel's device access: ${error}")
  endif()
endif()
