#!/bin/bash
# Builds tests/win32 with mingw-w64 into BUILD_DIR and runs it under Wine in a
# private prefix, without a display (file APIs need none). Where a mount
# namespace can be had, a 1 MiB tmpfs is mounted for the full-disk case.
# Usage: run.sh BUILD_DIR [gtest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [gtest arguments...]}
shift

for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (make deps installs it)" >&2; exit 1; }
done

if [ -f "$root/cmake/mingw-w64-x86_64.cmake" ]; then
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
else
  toolchain=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
    -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix
    -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres)
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" "${toolchain[@]}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target test_notefile_win32 >"$build.build.log" 2>&1 ||
  { cat "$build.build.log"; exit 1; }

work=$(mktemp -d /tmp/edgenote-wine.XXXXXX)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$work/small"

# Runs inside the namespace when there is one: the prefix's wineserver
# starts there too, so it sees the small disk.
cat >"$work/inner.sh" <<'INNER'
set -eu
work=$1; exe=$2; shift 2
if [ "${SMALL:-}" = 1 ] && mount -t tmpfs -o size=1m edgenote-small "$work/small" 2>/dev/null; then
  export EDGENOTE_SMALL_DISK="Z:$(echo "$work/small" | tr / '\\')"
fi
wineboot -i >"$work/boot.log" 2>&1 || { cat "$work/boot.log"; exit 1; }
wineserver -w
# Output to a file: Wine writing to a pipe or /dev/null is much slower.
rc=0
wine "$exe" "$@" >"$work/out.txt" 2>&1 || rc=$?
cat "$work/out.txt"
wineserver -k 2>/dev/null || true
exit $rc
INNER

exe="$build/test_notefile_win32.exe"
if unshare -m --propagation private true 2>/dev/null; then
  SMALL=1 unshare -m --propagation private bash "$work/inner.sh" "$work" "$exe" "$@"
else
  echo "run.sh: no mount namespace here; the full-disk case skips" >&2
  bash "$work/inner.sh" "$work" "$exe" "$@"
fi
