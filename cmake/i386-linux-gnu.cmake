# 32-bit x86 Linux with the host's GCC (g++-multilib) and Debian's multiarch
# i386 libraries (libgtest-dev:i386). This machine's kernel may not run 32-bit
# programs, so the tests run them under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The statically linked emulator first: a test's LD_PRELOAD is then meant for
# the emulated program alone, not for a dynamically linked emulator.
find_program(INTEGRAL_QEMU_I386 NAMES qemu-i386-static qemu-i386)
if(INTEGRAL_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${INTEGRAL_QEMU_I386})
endif()
