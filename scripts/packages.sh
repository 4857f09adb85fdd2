#!/usr/bin/env bash
# Builds the packages with CPack and checks them by using them. The Debian
# package of each Linux build (presets release and, where they exist, i386
# and aarch64) is built in a tree of its own with Debian's hardening flags,
# unpacked with dpkg-deb and its program run from a folder holding a decoy
# libc.so.6; its fields, file list, search path and lintian's verdict are
# checked. The zip archive of each Windows build (mingw and, where it exists,
# mingw32) is packed from the preset's build, which scripts/test.sh has
# already made, listed and unpacked, and its program is run under Wine. A package whose tools are
# missing is skipped with the reason printed.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(integral .*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Compares two values, naming what they are.
expect() {
  if [[ "$2" != "$3" ]]; then
    fail "$1"$'\n'"  expected: $3"$'\n'"  actual:   $2"
  fi
}

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

missing_tool() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool"; return; }
  done
}

has_preset() { cmake --list-presets 2>/dev/null | grep -q "^  \"$1\""; }

# A Windows archive: from the preset's own build, configured and built only
# where that has not been done yet.
pack_zip() { # preset
  {
    cmake --preset "$1"
    cmake --build --preset "$1"
    (cd "build/$1" && cpack -G ZIP -B "$out/$1")
  } >"$out/$1.log"
}

# A Debian package: in a tree of its own, with the flags dpkg-buildflags gives
# for its architecture, hardening included (fortify, stack protector, RELRO,
# BIND_NOW). CMake reads no CPPFLAGS, so they go with the compilers' flags.
pack_deb() { # preset, Debian architecture
  buildflags() { DEB_HOST_ARCH=$2 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  local ldflags
  ldflags=$(buildflags LDFLAGS "$2")
  {
    cmake --preset "$1" -B "build/deb-$1" -DINTEGRAL_BUILD_TESTS=OFF \
      -DCMAKE_C_FLAGS="$(buildflags CPPFLAGS "$2") $(buildflags CFLAGS "$2")" \
      -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS "$2") $(buildflags CXXFLAGS "$2")" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
      -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
    cmake --build "build/deb-$1"
    (cd "build/deb-$1" && cpack -G DEB -B "$out/$1")
  } >"$out/$1.log"
}

# The program's lines in hex ($pause, $result, $notice, ...), from the
# fixture the C++ and CMake tests read too.
. tests/program_texts.txt

check_deb() { # preset, Debian architecture
  local deb="$out/$1/integral_${version}-1_$2.deb"
  [[ -f "$deb" ]] || { fail "$1: no $deb"; return; }
  echo "-- $(basename "$deb")"

  expect "$1: Package" "$(dpkg-deb -f "$deb" Package)" integral
  expect "$1: Version (the project's, Debian revision 1)" "$(dpkg-deb -f "$deb" Version)" "$version-1"
  expect "$1: Architecture" "$(dpkg-deb -f "$deb" Architecture)" "$2"
  expect "$1: Section" "$(dpkg-deb -f "$deb" Section)" math
  # Computed by dpkg-shlibdeps: the C library (and on i386 libgcc's helpers
  # for 64-bit division), never the C++ runtime, which the program does not load.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" =~ ^libc6\ \(\>=\ [0-9.]+\) && "$depends" != *libstdc++* ]] ||
    fail "$1: Depends is \"$depends\", not the C library without the C++ runtime"
  [[ -n "$(dpkg-deb -f "$deb" Maintainer)" ]] || fail "$1: no Maintainer"
  expect "$1: Description's summary" "$(dpkg-deb -f "$deb" Description | head -1)" \
    "computes pi by the midpoint rule on an emulated GPU runtime"

  local files
  files=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 ($7 == "->" ? " -> " $8 : "") }')
  expect "$1: file list" "$files" "drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
lrwxrwxrwx root/root ./usr/bin/integral -> ../lib/integral/integral
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/integral/
-rwxr-xr-x root/root ./usr/lib/integral/integral
-rw-r--r-- root/root ./usr/lib/integral/libcudart_emu.so
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/integral/
-rw-r--r-- root/root ./usr/share/doc/integral/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/integral/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/integral.1.gz"

  local root="$out/$1/root"
  dpkg-deb -x "$deb" "$root"
  # The runtime library beside the program, everything else from the
  # system's paths: no other entry, empty or relative, in either file.
  expect "$1: the program's search path" \
    "$(readelf -d "$root/usr/lib/integral/integral" | grep -E 'RPATH|RUNPATH' | sed 's/.*: //')" '[$ORIGIN]'
  expect "$1: the runtime library's search path" \
    "$(readelf -d "$root/usr/lib/integral/libcudart_emu.so" | grep -E 'RPATH|RUNPATH' | sed 's/.*: //')" ""

  # A program of another architecture runs where the kernel and the dynamic
  # loader it names can execute it, or else under qemu's user-mode emulator;
  # one of this machine's always runs.
  local loader qemu
  loader=$(readelf -l "$root/usr/lib/integral/integral" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
  case "$2" in
  i386) qemu=qemu-i386-static ;;
  arm64) qemu=qemu-aarch64-static ;;
  *) qemu="qemu for $2" ;;
  esac
  if [[ "$2" == "$(dpkg --print-architecture)" ]] || "$loader" --version >/dev/null 2>&1; then
    run_deb "$1" "$root"
  elif command -v "$qemu" >/dev/null; then
    run_deb "$1" "$root" "$qemu"
  else
    echo "-- $1: the unpacked program's run SKIPPED (this machine cannot execute its loader $loader, and has no $qemu)"
  fi

  # Every tag down to the informational and pedantic ones: only the two that
  # docs/builds.md gives the reasons for.
  expect "$1: lintian's tags" "$(lintian -I --pedantic "$deb" 2>/dev/null | awk '{ print $3 }' | sort -u)" \
    "initial-upload-closes-no-bugs
maintscript-calls-ldconfig"
}

# With dpkg-shlibdeps hidden (a mount in a namespace of its own), packing fails
# and names the package to install, rather than leaving Depends out.
check_without_shlibdeps() { # preset
  if ! unshare -rm true 2>/dev/null; then
    echo "-- $1: packing without dpkg-shlibdeps SKIPPED (unshare cannot make a mount namespace here)"
    return
  fi
  local log="$out/$1/no-shlibdeps.log"
  if (cd "build/deb-$1" && unshare -rm sh -c 'mount --bind /dev/null "$1" && cpack -G DEB -B "$2"' sh \
    "$(command -v dpkg-shlibdeps)" "$out/$1/no-shlibdeps") >"$log" 2>&1; then
    fail "$1: packed without dpkg-shlibdeps"
  elif ! grep -q "install dpkg-dev" "$log"; then
    fail "$1: packing without dpkg-shlibdeps failed without naming dpkg-dev (see $log)"
  else
    echo "-- $1: without dpkg-shlibdeps, packing fails and names dpkg-dev"
  fi
}

# Through the symlink on the PATH, from a folder holding a decoy C library,
# standard input at its end.
run_deb() { # preset, the unpacked root[, the emulator to run it with]
  local run="$out/$1/run"
  mkdir -p "$run"
  echo "not a library" >"$run/libc.so.6"
  local status=0
  (cd "$run" && PATH="$2/usr/bin:$PATH" ${3:+"$3"} "$(PATH="$2/usr/bin:$PATH" command -v integral)" \
    </dev/null >"$out/$1/out" 2>"$out/$1/err") || status=$?
  expect "$1: exit status" "$status" 0
  expect "$1: standard output" "$(hex "$out/$1/out")" "$pause$result"
  expect "$1: standard error" "$(hex "$out/$1/err")" "$notice"
}

check_zip() { # preset, CPack's system name, what file(1) says of the program
  local name="integral-$version-$2"
  local zip="$out/$1/$name.zip"
  [[ -f "$zip" ]] || { fail "$1: no $zip"; return; }
  echo "-- $(basename "$zip")"
  expect "$1: file list" "$(cmake -E tar tf "$zip" | sort)" "$name/README.txt
$name/integral.exe
$name/libcudart_emu.dll"
  (cd "$out/$1" && cmake -E tar xf "$zip")
  local program="$out/$1/$name/integral.exe"
  [[ "$(file -b "$program")" == "$3"* ]] || fail "$1: integral.exe is $(file -b "$program"), not $3"
}

# Wine's prefix is set up first, then the program's run is checked byte by byte.
run_under_wine() { # preset, the unpacked program, the command that starts Wine
  local preset=$1 program=$2
  shift 2
  for case in prefix separate_files; do
    cmake -DPROGRAM="$program" -DWORK="$out/$preset/wine" -DCASE=$case -P tests/wine/run_program.cmake -- "$@" ||
      { fail "$preset: the unpacked program under Wine ($case)"; return; }
  done
  echo "-- $preset: the unpacked program ran under Wine"
}

for entry in release:amd64 i386:i386 aarch64:arm64; do
  preset=${entry%%:*}
  if ! has_preset "$preset"; then
    echo "== deb ($preset): SKIPPED (no preset $preset)"
  elif tool=$(missing_tool cpack dpkg-deb dpkg-buildflags dpkg-shlibdeps lintian readelf file) && [[ -n "$tool" ]]; then
    echo "== deb ($preset): SKIPPED (no $tool)"
  else
    echo "== deb ($preset)"
    pack_deb "$preset" "${entry#*:}"
    check_deb "$preset" "${entry#*:}"
    if [[ $preset == release ]]; then
      check_without_shlibdeps "$preset"
    fi
  fi
done

for entry in mingw:win64:x86_64-w64-mingw32-g++ mingw32:win32:i686-w64-mingw32-g++; do
  IFS=: read -r preset system compiler <<<"$entry"
  if ! has_preset "$preset"; then
    echo "== zip ($preset): SKIPPED (no preset $preset)"
  elif tool=$(missing_tool cpack "$compiler" file) && [[ -n "$tool" ]]; then
    echo "== zip ($preset): SKIPPED (no $tool)"
  else
    echo "== zip ($preset)"
    pack_zip "$preset"
    if [[ $system == win64 ]]; then
      check_zip "$preset" "$system" "PE32+ executable (console) x86-64"
      if command -v wine64 >/dev/null || [[ -x /usr/lib/wine/wine64 ]]; then
        run_under_wine "$preset" "$out/$preset/integral-$version-$system/integral.exe" \
          "$(command -v wine64 || echo /usr/lib/wine/wine64)"
      else
        echo "-- $preset: the unpacked program's run SKIPPED (no wine64)"
      fi
    else
      check_zip "$preset" "$system" "PE32 executable (console) Intel 80386"
      # Wine's 32-bit loader; where the kernel runs no 32-bit code, through the
      # backports qemu that scripts/qemu-backports.sh unpacks (docs/builds.md).
      qemu=${XDG_CACHE_HOME:-$HOME/.cache}/integral/qemu-backports/usr/bin/qemu-i386
      if /usr/lib/wine/wine --version >/dev/null 2>&1; then
        run_under_wine "$preset" "$out/$preset/integral-$version-$system/integral.exe" /usr/lib/wine/wine
      elif [[ -x /usr/lib/wine/wine && -x $qemu ]]; then
        run_under_wine "$preset" "$out/$preset/integral-$version-$system/integral.exe" \
          scripts/i386-binfmt.sh "$qemu" /usr/lib/wine/wine
      else
        echo "-- $preset: the unpacked program's run SKIPPED (no wine32:i386, or no qemu for it: scripts/qemu-backports.sh)"
      fi
    fi
  fi
done

if ((failures)); then
  echo "== packages: $failures check(s) failed"
  exit 1
fi
echo "== packages: all checks passed"
