#!/usr/bin/env bash
# Fetches qemu's i386 user-mode emulator from the release's backports suite
# into a cache folder, unpacked but not installed, and prints the folder. The
# release's own qemu (7.2) cannot run 32-bit Wine: it treats MAP_FIXED_NOREPLACE
# as a hint, and Wine's reservation of its address space never ends.
#
# The archive is the one apt is configured with for this release; apt fetches
# and verifies the package into a private state of its own.
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/integral/qemu-backports
if [[ -x $cache/usr/bin/qemu-i386 ]]; then
  echo "$cache"
  exit 0
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
uri=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' | awk -v suite="$codename" '$1 == suite { print $2; exit }')
if [[ -z $codename || -z $uri ]]; then
  echo "qemu-backports: no archive for the release \"$codename\" among apt's sources" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
# apt downloads as its own unprivileged user where it can.
chmod 755 "$work"
if ((EUID == 0)) && id -u _apt >/dev/null 2>&1; then
  chown _apt "$work" "$work/lists/partial"
fi
echo "deb $uri $codename-backports main" >"$work/sources.list"
apt=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o "APT::Architectures=$(dpkg --print-architecture)" -o Acquire::Languages=none)
apt-get -qq "${apt[@]}" update
(cd "$work" && apt-get -qq "${apt[@]}" download "qemu-user/$codename-backports")

mkdir -p "$cache.new"
dpkg-deb --fsys-tarfile "$work"/qemu-user_*.deb | tar -x -C "$cache.new" ./usr/bin/qemu-i386
rm -rf "$cache"
mv "$cache.new" "$cache"
echo "$cache"
