#!/usr/bin/env bash
# Builds and runs every test: with GCC and with Clang, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's wall time and the total so far, for the CI log: where its
# minutes go.
step_name=""
step_start=$SECONDS
step() { # [name]: ends the running step, starts the named one
  [[ -z $step_name ]] || echo "-- $step_name: $((SECONDS - step_start)) s (total $((SECONDS / 60))m$((SECONDS % 60))s)"
  step_name=$1
  step_start=$SECONDS
  [[ -z $step_name ]] || echo "== $step_name"
}
trap 'step ""' EXIT

# Every suite's tests run side by side, one per processor.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

for preset in gcc clang; do
  step "$preset"
  cmake --workflow --preset "$preset" --fresh
done

# The Windows program: cross-built with MinGW-w64, its tests run under Wine's
# 64-bit loader (the `wine` wrapper wants the 32-bit one).
if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  echo "== mingw: SKIPPED (no x86_64-w64-mingw32-g++): the Windows build is neither built nor tested"
elif ! command -v wine64 >/dev/null && [[ ! -x /usr/lib/wine/wine64 ]]; then
  step "mingw: built only; its Wine tests SKIPPED (no wine64)"
  cmake --preset mingw --fresh
  cmake --build --preset mingw
else
  step mingw
  cmake --workflow --preset mingw --fresh
fi

# The 32-bit Windows program runs under Wine's 32-bit loader, through the
# backports suite's qemu where the kernel runs no 32-bit code (docs/builds.md).
if ! command -v i686-w64-mingw32-g++ >/dev/null; then
  echo "== mingw32: SKIPPED (no i686-w64-mingw32-g++): the 32-bit Windows build is neither built nor checked"
else
  step mingw32
  cmake --workflow --preset mingw32 --fresh
fi

# The other Linux architectures, under qemu's user-mode emulator (the tests
# start the program through it, so nothing is registered with the kernel):
# 32-bit x86, aarch64, and s390x, a big-endian host that shows any assumption
# of byte order.
for entry in i386:i686-linux-gnu-g++:qemu-i386 aarch64:aarch64-linux-gnu-g++:qemu-aarch64 \
  s390x:s390x-linux-gnu-g++:qemu-s390x; do
  IFS=: read -r preset compiler qemu <<<"$entry"
  if ! command -v "$compiler" >/dev/null; then
    echo "== $preset: SKIPPED (no $compiler): the $preset build is neither built nor tested"
  elif ! command -v "$qemu-static" >/dev/null && ! command -v "$qemu" >/dev/null; then
    step "$preset: built only; its tests SKIPPED (no $qemu)"
    cmake --preset "$preset" --fresh -DINTEGRAL_BUILD_TESTS=OFF
    cmake --build --preset "$preset"
  else
    step "$preset"
    cmake --workflow --preset "$preset" --fresh
  fi
done

# The Debian package and the Windows zip archives, built by CPack, unpacked
# and run; each says plainly when it is skipped for want of its tools. The
# native package and the win64 archive are built a second time in another
# folder and compared byte for byte.
step packages
scripts/packages.sh --rebuild release mingw
scripts/packages.sh i386 aarch64 mingw32

# Instruction counts (callgrind), built with the bench preset: one whole run
# against the plain C program (at most 2.5 times) and the launch loop's own
# instructions per thread position (at most 16).
step "instruction counts"
bench/gate.sh

# Checks: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (Clang's, then GCC's: each compiler instruments in its own way),
# the runtime fuzzed for a fixed number of executions, the program under
# valgrind memcheck normally and with each runtime call failing in turn.
step asan
cmake --workflow --preset asan --fresh
step asan-gcc
cmake --workflow --preset asan-gcc --fresh
step fuzz
scripts/fuzz.sh
step valgrind
scripts/valgrind.sh build/gcc/bin/integral
