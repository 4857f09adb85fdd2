# Cross build for another Linux architecture with Debian's cross compiler
# (g++-<triple>) and Debian's multiarch libraries (libgtest-dev:<arch>). The
# toolchain file that includes this one sets cross_triple, cross_multiarch,
# cross_qemu and CMAKE_SYSTEM_PROCESSOR, and may set cross_qemu_arguments, the
# words qemu needs before the program. This machine's kernel may not run the
# target's programs, so the tests run them under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_multiarch})

# The statically linked emulator first: a test's LD_PRELOAD is then meant for
# the emulated program alone, not for a dynamically linked emulator.
find_program(INTEGRAL_QEMU NAMES ${cross_qemu}-static ${cross_qemu})
if(INTEGRAL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${INTEGRAL_QEMU} ${cross_qemu_arguments})
endif()
