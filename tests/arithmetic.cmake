# Tests of the machine code of the program's arithmetic. The computation rounds
# every operation where it says and nowhere else:
# - on 32-bit x86 every operation in SSE2, never on the x87 FPU
#   (cmake/x86_32_arithmetic.cmake): the arithmetic's sources compiled with x87
#   arithmetic stop at their static_assert, and the built program's arithmetic
#   functions hold no x87 arithmetic;
# - no multiplication and addition fused into one rounding (-ffp-contract=off in
#   project_options): where the processor has a fused multiply-add (aarch64,
#   s390x, x86-64 built for FMA), the program's arithmetic functions hold none,
#   and the check finds the instruction in calc built with contraction.
include(CheckCXXSourceCompiles)

function(integral_test_arithmetic)
  set(functions generate_midpoints sum_samples corrected_mean fast_divide accurate_divide calc)
  set(machine_code_check -P ${PROJECT_SOURCE_DIR}/tests/machine_code_check.cmake)
  if(INTEGRAL_X86_32)
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
    foreach(source IN ITEMS host/integration.cpp kernel/calc.cpp)
      get_filename_component(name ${source} NAME_WE)
      add_test(NAME x87_arithmetic_refused_${name}
               COMMAND ${CMAKE_CXX_COMPILER} ${flags} -std=c++20 -fsyntax-only -mfpmath=387
                       -I${PROJECT_SOURCE_DIR}/host -I${PROJECT_SOURCE_DIR}/kernel
                       -I${PROJECT_SOURCE_DIR}/cudart/include ${PROJECT_SOURCE_DIR}/${source})
      set_tests_properties(x87_arithmetic_refused_${name} PROPERTIES PASS_REGULAR_EXPRESSION
                           "static.assert(ion)? failed[^\n]*double operations must round")
    endforeach()
    # Loads, stores and fabs on the x87 stack round nothing and are allowed
    # (the 32-bit calling convention returns a float there).
    add_test(NAME sse2_arithmetic_in_program
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:integral>
                     "-DFUNCTIONS=${functions}" "-DKIND=x87 arithmetic"
                     "-DFORBIDDEN=f(i?(add|sub|subr|mul|div|divr)p?[slt]?|sqrt|prem1?|rndint|scale)"
                     "-DPLAIN=(add|sub|mul|div)s[sd]" ${machine_code_check})
  endif()

  check_cxx_source_compiles("#ifndef __FP_FAST_FMA\n#error no fused multiply-add\n#endif\nint main() {}"
                            INTEGRAL_HAS_FMA)
  if(NOT INTEGRAL_HAS_FMA)
    return()
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(fused "f(n?m(add|sub)|ml[as])")
    set(plain "f(add|sub|mul|div)")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^s390")
    set(fused "m[as][de]br?|[vw]fn?m[as]([sd]b|xb)?")
    set(plain "([asd][de]|m(d|ee))br?")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    set(fused "vfn?m(add|sub|addsub|subadd)[0-9]*[ps][sdh]")
    set(plain "v?(add|sub|mul|div)s[sd]")
  else()
    message(FATAL_ERROR "no fused multiply-add check for ${CMAKE_SYSTEM_PROCESSOR}: add its mnemonics here")
  endif()
  set(check -DOBJDUMP=${CMAKE_OBJDUMP} "-DKIND=a fused multiply-add" "-DFORBIDDEN=${fused}" "-DPLAIN=${plain}"
            ${machine_code_check})
  add_test(NAME unfused_arithmetic_in_program COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:integral>
                                                      "-DFUNCTIONS=${functions}" ${check})

  add_library(calc_contracted OBJECT ${PROJECT_SOURCE_DIR}/kernel/calc.cpp)
  target_link_libraries(calc_contracted PRIVATE kernel_calc)
  target_compile_options(calc_contracted PRIVATE -ffp-contract=fast)
  add_test(NAME unfused_arithmetic_check_finds_contraction
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_OBJECTS:calc_contracted> -DFUNCTIONS=calc ${check})
  set_tests_properties(unfused_arithmetic_check_finds_contraction PROPERTIES PASS_REGULAR_EXPRESSION
                       "calc uses a fused multiply-add")
endfunction()
