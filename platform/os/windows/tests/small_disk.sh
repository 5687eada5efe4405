#!/bin/bash
# small_disk.sh PROG.exe [ARGS...]: runs PROG under a Wine of its own, in a
# mount namespace with a 1 MiB tmpfs whose Windows path is in
# EDGENOTE_SMALL_DISK, so that a test can fill a disk without touching the
# machine's. No display: file APIs need none. Exit 77 (skipped) where no
# mount namespace or tmpfs can be had.
set -u
[ $# -ge 1 ] || { echo "usage: small_disk.sh PROG.exe [ARGS...]" >&2; exit 2; }
if [ "${1-}" != --inside ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "small_disk.sh: no mount namespace here; skipped" >&2
    exit 77
  fi
  work=$(mktemp -d /tmp/edgenote-small.XXXXXX)
  unshare -m --propagation private bash "$0" --inside "$work" "$@"
  rc=$?
  rm -rf "$work"
  exit $rc
fi
work=$2
shift 2
mkdir -p "$work/small" "$work/tmp"
if ! mount -t tmpfs -o size=1m edgenote-small "$work/small" 2>/dev/null; then
  echo "small_disk.sh: cannot mount a tmpfs; skipped" >&2
  exit 77
fi
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export WINE_TMPDIR=$work/tmp TMPDIR=$work/tmp
export EDGENOTE_SMALL_DISK="Z:$(echo "$work/small" | tr / '\\')"
unset DISPLAY WAYLAND_DISPLAY
# The server starts inside the namespace with the first program, so it sees
# the small disk; it ends with the namespace's last process.
wineboot -i >"$work/boot.log" 2>&1 || { cat "$work/boot.log"; exit 1; }
# To a file: Wine writing to a pipe is much slower.
wine "$@" </dev/null >"$work/out.log" 2>&1
rc=$?
cat "$work/out.log"
wineserver -k 2>/dev/null
# A case that skipped says so in CTest too.
if [ $rc = 0 ] && grep -q '^\[  SKIPPED \]' "$work/out.log" && ! grep -q '^\[       OK \]' "$work/out.log"; then
  exit 77
fi
exit $rc
