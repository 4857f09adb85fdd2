# Runs the Windows program under Wine as a person would from a shell: standard
# input at end (/dev/null), the output streams redirected to files or pipes.
# Checks the exit status and every byte the streams receive.
#
#   cmake -DPROGRAM=<integral.exe> -DWORK=<dir> -DCASE=<case> -P run_program.cmake -- <wine command>
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/wine_environment.cmake)

function(read_hex path variable)
  file(READ "${path}" hex HEX)
  set(${variable} "${hex}" PARENT_SCOPE)
endfunction()

# Runs Wine with ARGN, stdin from /dev/null, and the given redirections.
macro(run)
  execute_process(COMMAND ${WINE} ${ARGN} INPUT_FILE /dev/null RESULT_VARIABLE status TIMEOUT 60 ${redirections})
endmacro()

if(CASE STREQUAL "prefix")
  file(MAKE_DIRECTORY "${WORK}")
  set(redirections OUTPUT_FILE "${WORK}/wineboot.log" ERROR_FILE "${WORK}/wineboot.log")
  run(wineboot --init)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot --init: ${status}, see ${WORK}/wineboot.log")
  endif()
  set(redirections OUTPUT_FILE "${WORK}/pause-prompt")
  run(cmd /c pause)
  read_hex("${WORK}/pause-prompt" prompt)
  if(NOT status EQUAL 0 OR prompt STREQUAL "")
    message(FATAL_ERROR "cmd /c pause: status ${status}, prompt \"${prompt}\"")
  endif()
  return()
endif()

read_hex("${WORK}/pause-prompt" prompt)
set(out "${WORK}/${CASE}.out")
set(err "${WORK}/${CASE}.err")
file(REMOVE "${out}" "${err}")

if(CASE STREQUAL "separate_files")
  # Redirected streams are written at exit, so the pause prompt comes first.
  set(redirections OUTPUT_FILE "${out}" ERROR_FILE "${err}")
  run("${PROGRAM}")
  expect_equal("exit status" "${status}" 0)
  read_hex("${out}" out_bytes)
  read_hex("${err}" err_bytes)
  expect_equal("standard output" "${out_bytes}" "${prompt}${result}")
  expect_equal("standard error" "${err_bytes}" "${notice}")
elseif(CASE STREQUAL "one_file")
  # At exit standard output is flushed before standard error.
  set(redirections OUTPUT_FILE "${out}" ERROR_FILE "${out}")
  run("${PROGRAM}")
  expect_equal("exit status" "${status}" 0)
  read_hex("${out}" out_bytes)
  expect_equal("both streams" "${out_bytes}" "${prompt}${result}${notice}")
elseif(CASE STREQUAL "pipe")
  # Standard output through a pipe into cat, which writes the file.
  execute_process(COMMAND ${WINE} "${PROGRAM}" COMMAND cat INPUT_FILE /dev/null OUTPUT_FILE "${out}" ERROR_FILE "${err}"
                  RESULTS_VARIABLE statuses TIMEOUT 60)
  expect_equal("exit statuses" "${statuses}" "0;0")
  read_hex("${out}" out_bytes)
  read_hex("${err}" err_bytes)
  expect_equal("standard output" "${out_bytes}" "${prompt}${result}")
  expect_equal("standard error" "${err_bytes}" "${notice}")
elseif(CASE STREQUAL "injected_failure")
  # The copy back fails: the step and the reason, no result, status 1.
  set(ENV{CUDART_EMU_FAIL} "cudaMemcpy#2=4")
  set(redirections OUTPUT_FILE "${out}" ERROR_FILE "${err}")
  run("${PROGRAM}")
  expect_equal("exit status" "${status}" 1)
  read_hex("${out}" out_bytes)
  read_hex("${err}" err_bytes)
  string(HEX ": unspecified launch failure" reason)
  expect_equal("standard output" "${out_bytes}" "${prompt}")
  expect_equal("standard error" "${err_bytes}" "${notice}${failure}${step_copy_to_host}${reason}0d0a")
elseif(CASE STREQUAL "full_output")
  # The result cannot be written: the step and the C runtime's reason, status 1.
  set(redirections OUTPUT_FILE /dev/full ERROR_FILE "${err}")
  run("${PROGRAM}")
  expect_equal("exit status" "${status}" 1)
  read_hex("${err}" err_bytes)
  string(HEX ": No space left on device" reason)
  expect_equal("standard error" "${err_bytes}" "${notice}${failure}${step_output}${reason}0d0a")
elseif(CASE STREQUAL "address_space")
  # address_space_test's own checks (ARGUMENTS names which), and no crash.
  set(redirections OUTPUT_VARIABLE report ERROR_VARIABLE report)
  run("${PROGRAM}" ${ARGUMENTS})
  message(STATUS "${report}")
  expect_equal("exit status" "${status}" 0)
elseif(CASE STREQUAL "crowded_program")
  # The program, its address space taken once its DLLs are loaded (by
  # address_space_test, the PROGRAM here, as its debugger): the failed step, no
  # result, status 1. Two outcomes say nothing of the program and are tried
  # again. Wine under a debugger at times fails its own start-up before the
  # loader breakpoint, with nothing taken yet (an assertion in
  # server_init_process_done; address_space_test then exits 3). And which step
  # runs short varies: at times the locale cannot be loaded, and what its
  # attempt gave back is enough for the device region; the program then prints
  # the right value in the default locale, with a point. Any other outcome
  # fails at once.
  set(redirections OUTPUT_FILE "${out}" ERROR_FILE "${err}")
  string(HEX ": out of memory" reason)
  string(REPLACE "332c" "332e" result_in_default_locale "${result}")
  set(started FALSE)
  foreach(attempt RANGE 1 10)
    run("${PROGRAM}" launch "${INTEGRAL}")
    read_hex("${out}" out_bytes)
    read_hex("${err}" err_bytes)
    if(status EQUAL 3)
      file(READ "${err}" text)
      message(STATUS "attempt ${attempt}: Wine did not start the program under the debugger: ${text}")
      continue()
    endif()
    set(started TRUE)
    if(status EQUAL 0 AND out_bytes STREQUAL "${prompt}${result_in_default_locale}" AND err_bytes STREQUAL "${notice}")
      message(STATUS "attempt ${attempt}: the locale ran short, the computation did not; again")
      continue()
    endif()
    expect_equal("exit status" "${status}" 1)
    expect_equal("standard output" "${out_bytes}" "${prompt}")
    expect_equal("standard error" "${err_bytes}" "${notice}${failure}${step_device_allocation}${reason}0d0a")
    return()
  endforeach()
  if(NOT started)
    # Nothing of the program ran: the test is skipped (see the test's SKIP_REGULAR_EXPRESSION).
    message(FATAL_ERROR "Wine never started the program under its debugger in 10 attempts")
  endif()
  message(SEND_ERROR "in 10 attempts the device allocation never ran short")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
