#!/usr/bin/env bash
# bench/win32/run.sh SAMPLES: the benchmark's Windows rows. Builds the note's
# Windows build, the floor (floor.cpp) and the in-process bench (bench.cpp)
# optimised in build-bench-win/, then measures them under Wine in a session
# of their own (tests/wine/session.sh: Xvfb, openbox, tint2, a fresh prefix
# at 96 dpi) and appends sample lines to SAMPLES (bench/run.sh's format).
# bench/run.sh calls it; alone, `bench/win32/run.sh FILE` prints nothing
# but what it measures into FILE.
#
# Knobs: WIN32_STARTS (15), WIN32_BIG_STARTS (9), WIN32_MEMORY_RUNS (3), WIN32_INPROC_RUNS (5),
# BENCH_WIN_BUILD.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
samples=${1:?usage: bench/win32/run.sh SAMPLES}
BENCH_WIN_BUILD=${BENCH_WIN_BUILD:-$repo/build-bench-win}
log() { printf '# win32: %s\n' "$*" >&2; }

mkdir -p "$BENCH_WIN_BUILD"
log "building (Release, MinGW-w64) in $BENCH_WIN_BUILD"
cmake -S "$here" -B "$BENCH_WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    >"$BENCH_WIN_BUILD/configure.log" 2>&1 || { tail -30 "$BENCH_WIN_BUILD/configure.log" >&2; exit 1; }
cmake --build "$BENCH_WIN_BUILD" -j "${JOBS:-$(nproc)}" --target edgenote edgenote_floor_win32 edgenote_bench_win32 \
    >"$BENCH_WIN_BUILD/build.log" 2>&1 || { tail -40 "$BENCH_WIN_BUILD/build.log" >&2; exit 1; }
# The clock on X: when a window of the program's is viewable (bench/mapwait.c).
cc -O2 -o "$BENCH_WIN_BUILD/edgenote_mapwait" "$repo/bench/mapwait.c" $(pkg-config --cflags --libs xcb) \
    >>"$BENCH_WIN_BUILD/build.log" 2>&1 || { tail -20 "$BENCH_WIN_BUILD/build.log" >&2; exit 1; }

export BENCH_WIN_BUILD WIN32_SAMPLES=$samples
exec bash "$repo/tests/wine/session.sh" bash "$here/measure.sh"
