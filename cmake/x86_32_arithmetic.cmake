# The arithmetic on 32-bit x86, shared by every 32-bit build (Linux and Windows).
#
# The computation rounds each double operation to IEEE double and casts to
# binary32 where it says so. The compilers' default there is the x87 FPU,
# which keeps intermediates at 64-bit precision (FLT_EVAL_METHOD 2) and
# changes the printed digits. SSE2 scalar arithmetic rounds every operation
# exactly as on x86-64. Setting the x87 to 53-bit precision instead would still
# leave its wider exponent range and depend on the C runtime's start-up state,
# and FLT_EVAL_METHOD would still say 2, so no build could check it. Every x86
# processor since the Pentium 4 has SSE2, and Windows 8 requires it.
#
# The sources that do the arithmetic static_assert on FLT_EVAL_METHOD, so a
# 32-bit build without this setting does not compile.
set(INTEGRAL_X86_32 OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
  set(INTEGRAL_X86_32 ON)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

# Tests of the setting: the arithmetic's sources compiled with x87 arithmetic
# stop at their static_assert, and the built program's arithmetic functions
# hold no x87 arithmetic.
function(integral_test_arithmetic_setting)
  if(NOT INTEGRAL_X86_32)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  foreach(source IN ITEMS host/integration.cpp kernel/calc.cpp)
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME x87_arithmetic_refused_${name}
             COMMAND ${CMAKE_CXX_COMPILER} ${flags} -std=c++20 -fsyntax-only -mfpmath=387
                     -I${PROJECT_SOURCE_DIR}/host -I${PROJECT_SOURCE_DIR}/kernel -I${PROJECT_SOURCE_DIR}/cudart/include
                     ${PROJECT_SOURCE_DIR}/${source})
    set_tests_properties(x87_arithmetic_refused_${name} PROPERTIES PASS_REGULAR_EXPRESSION
                         "static.assert(ion)? failed[^\n]*double operations must round")
  endforeach()
  # Loads, stores and fabs on the x87 stack round nothing and are allowed (the
  # 32-bit calling convention returns a float there).
  add_test(NAME sse2_arithmetic_in_program
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:integral>
                   "-DFUNCTIONS=generate_midpoints;sum_samples;corrected_mean;fast_divide;accurate_divide;calc"
                   "-DKIND=x87 arithmetic" "-DFORBIDDEN=f(i?(add|sub|subr|mul|div|divr)p?[slt]?|sqrt|prem1?|rndint|scale)"
                   "-DPLAIN=(add|sub|mul|div)s[sd]" -P ${PROJECT_SOURCE_DIR}/tests/machine_code_check.cmake)
endfunction()
