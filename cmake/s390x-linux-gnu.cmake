# 64-bit IBM Z Linux, a big-endian host, with Debian's s390x cross compiler
# (g++-s390x-linux-gnu). Debian's s390x C library cannot be installed beside
# an amd64 one of another version, so the tests run the programs on the cross
# compiler's own C library: qemu looks up the programs' libraries in its folder
# first.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triple s390x-linux-gnu)
set(cross_multiarch s390x-linux-gnu)
set(cross_qemu qemu-s390x)
set(cross_qemu_arguments -L /usr/${cross_triple})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
