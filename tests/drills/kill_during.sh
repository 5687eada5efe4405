#!/bin/bash
# Kills a saving program with SIGKILL at a chosen moment, as a crash or a
# power cut would end it.
#
#   kill_during.sh OUT DELAY_MS -- COMMAND [ARG...]
#
# Starts COMMAND with its standard output in OUT, waits for its first line
# "saving ..." (start-up is no moment worth a kill), then kills it DELAY_MS
# later. Exit status: 0 when the kill found it still running, 1 when it had
# ended by itself, 3 when it printed no "saving" line within 20 s, 2 for
# misuse.

set -u

[ $# -ge 4 ] && [ "$3" = "--" ] || { echo "usage: kill_during.sh OUT DELAY_MS -- COMMAND [ARG...]" >&2; exit 2; }
out=$1
delay=$2
shift 3
[[ $delay =~ ^[0-9]+$ ]] || { echo "kill_during.sh: DELAY_MS must be a whole number" >&2; exit 2; }

# Emptied before the start: a "saving" line left from an earlier run must not
# count as this one's.
: >"$out"
"$@" >>"$out" &
pid=$!

for ((i = 0; i < 2000; ++i)); do
    grep -q '^saving ' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
if ! grep -q '^saving ' "$out" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "kill_during.sh: $1 never started saving" >&2
    exit 3
fi

sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
if kill -KILL "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null
    exit 0
fi
wait "$pid" 2>/dev/null
exit 1
