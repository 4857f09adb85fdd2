# The computation rounds every operation where it says and nowhere else, so no
# build may fuse a multiplication and an addition into one rounding
# (-ffp-contract=off in project_options). Where the processor has a fused
# multiply-add (aarch64, s390x, x86-64 built for FMA), a test disassembles the
# program's arithmetic functions and finds none; a second one shows that the
# check finds the instruction in calc built with contraction.
include(CheckCXXSourceCompiles)

function(integral_test_unfused_arithmetic)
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
  set(check -DOBJDUMP=${CMAKE_OBJDUMP} "-DKIND=a fused multiply-add" "-DFORBIDDEN=${fused}" "-DPLAIN=${plain}" -P
            ${PROJECT_SOURCE_DIR}/tests/machine_code_check.cmake)
  add_test(NAME unfused_arithmetic_in_program
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:integral>
                   "-DFUNCTIONS=generate_midpoints;sum_samples;corrected_mean;fast_divide;accurate_divide;calc"
                   ${check})

  add_library(calc_contracted OBJECT ${PROJECT_SOURCE_DIR}/kernel/calc.cpp)
  target_link_libraries(calc_contracted PRIVATE kernel_calc)
  target_compile_options(calc_contracted PRIVATE -ffp-contract=fast)
  add_test(NAME unfused_arithmetic_check_finds_contraction
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_OBJECTS:calc_contracted> -DFUNCTIONS=calc ${check})
  set_tests_properties(unfused_arithmetic_check_finds_contraction PROPERTIES PASS_REGULAR_EXPRESSION
                       "calc uses a fused multiply-add")
endfunction()
