#!/usr/bin/env bash
# Builds the packages with CPack and checks them by using them.
#
#   scripts/packages.sh [--rebuild] [PRESET...]
#
# PRESET is release, i386 or aarch64 for a Debian package, mingw or mingw32
# for a zip archive; without one, every package is made. The Debian package of
# a Linux build is built in a tree of its own with Debian's hardening flags,
# unpacked with dpkg-deb and its program run from a folder holding a decoy
# libc.so.6; its fields, file list, search path, copyright file and lintian's
# verdict are checked. The zip archive of a Windows build is packed from the
# preset's build (which scripts/test.sh has already made), listed, its text
# files, licence, notices and version resources checked, and its program run
# under Wine. No package may hold the path of the folder it was built in.
# With --rebuild each package is built a second time, later, from a copy of
# the sources in another folder, and the two must be the same bytes. A package
# whose tools (its compiler among them) are missing is skipped with the reason
# printed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each preset's package and the compiler it needs.
declare -A kind=([release]=deb [i386]=deb [aarch64]=deb [mingw]=zip [mingw32]=zip)
declare -A compiler=([release]=g++ [i386]=i686-linux-gnu-g++ [aarch64]=aarch64-linux-gnu-g++
  [mingw]=x86_64-w64-mingw32-g++ [mingw32]=i686-w64-mingw32-g++)
rebuild=0
presets=()
for argument in "$@"; do
  if [[ $argument == --rebuild ]]; then
    rebuild=1
  elif [[ -n "${kind[$argument]:-}" ]]; then
    presets+=("$argument")
  else
    echo "usage: $0 [--rebuild] [release|i386|aarch64|mingw|mingw32]..." >&2
    exit 2
  fi
done
((${#presets[@]})) || presets=(release i386 aarch64 mingw mingw32)

# The archives' times are the last commit's.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH
fi
[[ -n "${SOURCE_DATE_EPOCH:-}" ]] || echo "-- no SOURCE_DATE_EPOCH and no commit: the packages carry the build's times"

source_dir=$PWD
out=$PWD/build/packages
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

# What a configured build says of itself: the version CMake gave CPack, and
# the Debian architecture of its compiler's target.
build_version() { sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"; }
debian_architecture() {
  local cc
  cc=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCCompiler.cmake)
  dpkg-architecture -t "$("$cc" -dumpmachine)" -q DEB_HOST_ARCH 2>/dev/null
}

# A Windows archive: from the preset's own build, configured and built only
# where that has not been done yet. Prints the archive's path.
pack_zip() { # preset[, arguments for the configuration]
  local preset=$1
  shift
  {
    cmake --preset "$preset" "$@"
    cmake --build --preset "$preset"
    rm -rf "$out/$preset"
    (cd "build/$preset" && cpack -G ZIP -B "$out/$preset")
  } >"$out/$preset.log"
  echo "$out/$preset/integral-$(build_version "build/$preset")-$(windows_system "$preset").zip"
}
windows_system() { [[ $1 == mingw ]] && echo win64 || echo win32; }

# A Debian package: in a tree of its own, with the flags dpkg-buildflags gives
# for its architecture, hardening included (fortify, stack protector, RELRO,
# BIND_NOW). CMake reads no CPPFLAGS, so they go with the compilers' flags.
# Prints the package's path.
pack_deb() { # preset
  local tree=build/deb-$1 architecture ldflags
  buildflags() { DEB_HOST_ARCH=$architecture DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  cmake --preset "$1" -B "$tree" -DINTEGRAL_BUILD_TESTS=OFF >"$out/$1.log"
  architecture=$(debian_architecture "$tree")
  ldflags=$(buildflags LDFLAGS)
  {
    cmake -B "$tree" \
      -DCMAKE_C_FLAGS="$(buildflags CPPFLAGS) $(buildflags CFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
      -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
    cmake --build "$tree"
    rm -rf "$out/$1"
    (cd "$tree" && cpack -G DEB -B "$out/$1")
  } >>"$out/$1.log"
  echo "$out/$1/integral_$(build_version "$tree")-1_$architecture.deb"
}

# The program's lines in hex ($pause, $result, $notice, ...), from the
# fixture the C++ and CMake tests read too.
. tests/program_texts.txt

# No file of a package holds the folder it was built in.
check_no_build_path() { # preset, the unpacked package
  local holding
  holding=$(grep -rlF "$source_dir" "$2" | sed "s|^$2/||") || true
  expect "$1: files holding the build's folder $source_dir" "$holding" ""
}

check_deb() { # preset, its compiler's Debian architecture, the package
  local deb=$3 version
  [[ -f "$deb" ]] || { fail "$1: no $deb"; return; }
  echo "-- $(basename "$deb")"
  version=$(build_version "build/deb-$1")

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
  check_no_build_path "$1" "$root"
  # The licence's terms in Debian's format, as LICENSE has them.
  local copyright=$root/usr/share/doc/integral/copyright
  expect "$1: copyright's format" "$(head -1 "$copyright")" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  expect "$1: copyright's licence" "$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //')" \
    "$(sed -n '/^Permission/,$p' LICENSE)"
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

check_zip() { # preset, the archive, what file(1) says of the program
  local zip=$2 name version
  version=$(build_version "build/$1")
  [[ -f "$zip" ]] || { fail "$1: no $zip"; return; }
  echo "-- $(basename "$zip")"
  name=$(basename "$zip" .zip)
  expect "$1: file list" "$(cmake -E tar tf "$zip" | sort)" "$name/LICENSE.txt
$name/README.txt
$name/THIRD-PARTY-NOTICES.txt
$name/integral.exe
$name/libcudart_emu.dll"
  (cd "$out/$1" && cmake -E tar xf "$zip")
  local top="$out/$1/$name"
  [[ "$(file -b "$top/integral.exe")" == "$3"* ]] || fail "$1: integral.exe is $(file -b "$top/integral.exe"), not $3"
  check_no_build_path "$1" "$top"
  # Text files as Windows reads them, the licence as LICENSE has it, and the
  # README naming the licence and the notices.
  for text in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt; do
    expect "$1: lines of $text without CR LF" "$(grep -c $'[^\r]$\\|^$' "$top/$text")" 0
  done
  expect "$1: LICENSE.txt" "$(tr -d '\r' <"$top/LICENSE.txt")" "$(cat LICENSE)"
  for named in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    grep -q "$named" "$top/README.txt" || fail "$1: README.txt does not mention $named"
  done
  cmake -DWINDRES="${compiler[$1]%g++}windres" -DVERSION="$version" -DFILES="$top/integral.exe;$top/libcudart_emu.dll" \
    -P tests/pe/version_resource.cmake || fail "$1: the version resources"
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

# The package built again, later, from a copy of the sources (the files git
# tracks or would, as they are now) in a folder of another name: the same bytes.
check_rebuild() { # preset, the package
  local copy package
  copy=$(mktemp -d "${TMPDIR:-/tmp}/integral-rebuild.XXXXXX")
  git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -c | tar -x -m -C "$copy"
  package=$(cd "$copy" && out=$copy/build/packages && mkdir -p "$out" &&
    if [[ ${kind[$1]} == deb ]]; then pack_deb "$1"; else pack_zip "$1" -DINTEGRAL_BUILD_TESTS=OFF; fi)
  echo "-- $1 rebuilt in $copy: $(sha256sum <"$package" | cut -d' ' -f1) $(basename "$package")"
  if cmp "$2" "$package"; then
    rm -rf "$copy"
  else
    fail "$1: the rebuild in $copy differs from $2"
  fi
}

wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
for preset in "${presets[@]}"; do
  if [[ ${kind[$preset]} == deb ]]; then
    tools=(cpack dpkg-deb dpkg-buildflags dpkg-shlibdeps dpkg-architecture lintian readelf file)
  else
    tools=(cpack file)
  fi
  if tool=$(missing_tool "${compiler[$preset]}" "${tools[@]}") && [[ -n "$tool" ]]; then
    echo "== ${kind[$preset]} ($preset): SKIPPED (no $tool)"
    continue
  fi
  echo "== ${kind[$preset]} ($preset)"
  if [[ ${kind[$preset]} == deb ]]; then
    package=$(pack_deb "$preset")
    check_deb "$preset" "$(debian_architecture "build/deb-$preset")" "$package"
    if [[ $preset == release ]]; then
      check_without_shlibdeps "$preset"
    fi
  else
    package=$(pack_zip "$preset")
    if [[ $preset == mingw ]]; then
      check_zip "$preset" "$package" "PE32+ executable (console) x86-64"
      if [[ -x $wine64 ]]; then
        run_under_wine "$preset" "${package%.zip}/integral.exe" "$wine64"
      else
        echo "-- $preset: the unpacked program's run SKIPPED (no wine64)"
      fi
    else
      check_zip "$preset" "$package" "PE32 executable (console) Intel 80386"
      # Wine's 32-bit loader; where the kernel runs no 32-bit code, through the
      # backports qemu that scripts/qemu-backports.sh unpacks (docs/builds.md).
      qemu=${XDG_CACHE_HOME:-$HOME/.cache}/integral/qemu-backports/usr/bin/qemu-i386
      if /usr/lib/wine/wine --version >/dev/null 2>&1; then
        run_under_wine "$preset" "${package%.zip}/integral.exe" /usr/lib/wine/wine
      elif [[ -x /usr/lib/wine/wine && -x $qemu ]]; then
        run_under_wine "$preset" "${package%.zip}/integral.exe" scripts/i386-binfmt.sh "$qemu" /usr/lib/wine/wine
      else
        echo "-- $preset: the unpacked program's run SKIPPED (no wine32:i386, or no qemu for it: scripts/qemu-backports.sh)"
      fi
    fi
  fi
  echo "-- $preset: $(sha256sum <"$package" | cut -d' ' -f1) $(basename "$package")"
  if ((rebuild)); then
    check_rebuild "$preset" "$package"
  fi
done

if ((failures)); then
  echo "== packages: $failures check(s) failed"
  exit 1
fi
echo "== packages: all checks passed"
