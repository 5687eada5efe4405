#!/usr/bin/env bash
# run.sh PROG.exe [ARGS...]: run one Windows program under Wine; CTest's
# emulator for the Windows build (cmake/mingw-w64-x86_64.cmake), so also what
# gtest_discover_tests lists the tests with. Prints the program's output and
# returns its status.
#
# Inside session.sh it joins that session's prefix and warm server (some
# 0.2 s a process); outside one it starts a session for this one run (some
# 6 s), so `ctest -R NAME` in build-win works on its own too.
set -u
here=$(cd "$(dirname "$0")" && pwd)
session=${EDGENOTE_WINE_SESSION-}
if [[ -z $session || ! -r $session/wine.env ]]; then
    exec bash "$here/session.sh" bash "$here/run.sh" "$@"
fi
source "$session/wine.env"
if ! kill -0 "$WINE_SERVER_PID" 2>/dev/null; then
    echo "run.sh: the Wine session in $session has ended" >&2
    exit 125
fi
# To files, then shown: a program left behind by a timeout must not hold
# CTest's pipes open (and see wine_run in wine.sh about /dev/null).
out=$(mktemp "$session/run.XXXXXX") err=$out.err
child=
stop() {
    [[ -n $child ]] && kill -TERM "$child" 2>/dev/null
    exit 143
}
trap stop TERM INT HUP
run_once() {
    local t0=${EPOCHREALTIME/./}
    wine "$@" </dev/null >"$out" 2>"$err" &
    child=$!
    wait "$child"
    rc=$?
    child=
    took_us=$(( ${EPOCHREALTIME/./} - t0 ))
}
# Now and then, on a loaded machine, a Wine process ends with status 1 before
# the program has said a word, within some 10 ms: sooner than Wine can start
# any program (some 290 ms here), so no line of the program ran. Such a start
# is tried again, up to twice, saying so; anything that ran and failed, or
# failed saying why, is reported as it is.
for try in 1 2 3; do
    run_once "$@"
    (( rc != 0 && took_us < 100000 )) && [[ ! -s $out && ! -s $err ]] || break
    echo "run.sh: ${1##*/} ended with status $rc in $(( took_us / 1000 )) ms and said nothing" >&2
    (( try < 3 )) && echo "run.sh: starting ${1##*/} again" >&2
done
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$rc"
