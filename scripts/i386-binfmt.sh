#!/bin/sh
# Runs a command in a user and mount namespace of its own in which the kernel
# starts 32-bit x86 programs (i386 ELF) through the given qemu, so that a
# program such as Wine's 32-bit loader, and every 32-bit program it starts,
# runs on a machine whose kernel cannot run 32-bit code. Nothing is registered
# with the machine's kernel: the registration lives in the namespace's own
# binfmt_misc (Linux 6.7 or later) and ends with it.
#
#   scripts/i386-binfmt.sh QEMU COMMAND [ARGUMENT...]
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 QEMU COMMAND [ARGUMENT...]" >&2
  exit 2
fi
qemu=$(realpath "$1")
shift
# qemu's own pattern of an i386 ELF executable; F opens qemu now, P keeps argv[0].
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
exec unshare --user --map-root-user --mount sh -euc '
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf "%s" "$1" >/proc/sys/fs/binfmt_misc/register
  shift
  exec "$@"' sh ":integral-i386:M::$magic:$mask:$qemu:FP" "$@"
