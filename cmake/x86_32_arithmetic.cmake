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
# 32-bit build without this setting does not compile (tests/arithmetic.cmake).
set(INTEGRAL_X86_32 OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
  set(INTEGRAL_X86_32 ON)
  target_compile_options(project_options INTERFACE -msse2 -mfpmath=sse)
endif()
