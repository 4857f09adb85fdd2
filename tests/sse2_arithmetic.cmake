# Checks the machine code of a built 32-bit x86 program: the functions that
# carry out the computation use SSE2 arithmetic and no x87 arithmetic, which
# would round in extended precision. Loads, stores and fabs on the x87 stack
# round nothing and are allowed (the 32-bit calling convention returns a float
# there).
#
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<integral> -P sse2_arithmetic.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${OBJDUMP}" -t "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${PROGRAM}: ${status}")
endif()

set(sse2_seen OFF)
foreach(name IN ITEMS generate_midpoints sum_samples corrected_mean fast_divide accurate_divide calc)
  string(LENGTH ${name} length)
  if(NOT symbols MATCHES "(_*_Z${length}${name}[A-Za-z0-9_]*)")
    message(FATAL_ERROR "${name}: no symbol in ${PROGRAM}")
  endif()
  set(symbol ${CMAKE_MATCH_1})
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn --disassemble=${symbol} "${PROGRAM}"
                  OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT code MATCHES "<${symbol}>:")
    message(FATAL_ERROR "${symbol}: not disassembled (${status})")
  endif()
  if(code MATCHES "\n[ \t]*[0-9a-f]+:[ \t]+(f(i?(add|sub|subr|mul|div|divr)p?[slt]?|sqrt|prem1?|rndint|scale))[ \t\n]")
    message(FATAL_ERROR "${symbol} uses x87 arithmetic (${CMAKE_MATCH_1}):\n${code}")
  endif()
  if(code MATCHES "[ \t](add|sub|mul|div)s[sd][ \t]")
    set(sse2_seen ON)
  endif()
  message(STATUS "${symbol}: no x87 arithmetic")
endforeach()
if(NOT sse2_seen)
  message(FATAL_ERROR "no SSE2 arithmetic in the computation's functions")
endif()
