# Checks the machine code of a built program or object: the functions that
# carry out the computation hold no instruction of a kind that would round
# otherwise than the computation says (x87 arithmetic in extended precision, a
# fused multiply-add rounding a product and a sum once).
#
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<file> -DFUNCTIONS=<names> -DKIND=<words>
#         -DFORBIDDEN=<regex> -DPLAIN=<regex> -P machine_code_check.cmake
#
# FORBIDDEN matches the mnemonics of that KIND; PLAIN the processor's ordinary
# floating-point add, subtract, multiply or divide, which must appear: a check
# that sees no arithmetic checks nothing.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${OBJDUMP}" -t "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${PROGRAM}: ${status}")
endif()

set(plain_seen OFF)
foreach(name IN LISTS FUNCTIONS)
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
  if(code MATCHES "\n[ \t]*[0-9a-f]+:[ \t]+(${FORBIDDEN})[ \t\n]")
    message(FATAL_ERROR "${name} uses ${KIND} (${CMAKE_MATCH_1}):\n${code}")
  endif()
  if(code MATCHES "\n[ \t]*[0-9a-f]+:[ \t]+(${PLAIN})[ \t\n]")
    set(plain_seen ON)
  endif()
  message(STATUS "${symbol}: no ${KIND}")
endforeach()
if(NOT plain_seen)
  message(FATAL_ERROR "no floating-point arithmetic in ${FUNCTIONS}: the patterns do not fit this processor")
endif()
