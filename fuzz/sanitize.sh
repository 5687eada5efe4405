#!/usr/bin/env bash
# make sanitize: the unit tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (EDGENOTE_SANITIZE) in build-sanitize/, run with
# `ctest -L unit`. Leaks that system libraries keep for themselves are
# suppressed by fuzz/lsan.supp; every sanitizer report fails its test.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
SANITIZE_BUILD=${SANITIZE_BUILD:-$repo/build-sanitize}
JOBS=${JOBS:-$(nproc)}

mkdir -p "$SANITIZE_BUILD"
cmake -S "$repo" -B "$SANITIZE_BUILD" -DEDGENOTE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$SANITIZE_BUILD/configure.log" 2>&1 || { cat "$SANITIZE_BUILD/configure.log" >&2; exit 1; }
cmake --build "$SANITIZE_BUILD" -j "$JOBS" >"$SANITIZE_BUILD/build.log" 2>&1 ||
    { tail -40 "$SANITIZE_BUILD/build.log" >&2; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$SANITIZE_BUILD" && ctest -L unit --output-on-failure -j "$JOBS"
