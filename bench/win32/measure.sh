#!/usr/bin/env bash
# bench/win32/measure.sh: the Windows rows' measuring, inside a Wine session
# (run.sh starts it through tests/wine/session.sh). Writes sample lines to
# $WIN32_SAMPLES; the programs are in $BENCH_WIN_BUILD.
#
# - Start-up: edgenote_mapwait starts the program under Wine in a folder
#   with a Note.txt and stops the clock when its 100 x 50 window is viewable
#   on X; the CPU figure is the Wine process's own until then. First rounds
#   of the empty note, the two programs by turns, "over the floor's" being
#   each round's ratio; then rounds that start each program with the empty
#   note, the 10 MiB note of 200,000 lines and 5 MiB on one line, "over the
#   empty note" each round's ratio, so that the drift of a busy machine
#   cancels. Each start is stopped and left to go for 0.3 s before the next.
#   A Wine program of its own runs meanwhile, as a desktop always does on
#   Windows: Wine's desktop process, which a window needs, closes once its
#   last client is gone, and a start that finds none starts one.
# - Memory: RSS of the Wine process 5 s after start (Wine's own libraries
#   and the prefix's DLLs are in both programs alike).
# - In process: edgenote_bench_win32 (bench.cpp) with the two big notes.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/tests/e2e/xsession.sh"
source "$repo/tests/wine/wine.sh"
source "$EDGENOTE_WINE_SESSION/wine.env"
xsession_ensure || exit 1

STARTS=${WIN32_STARTS:-15}
BIG_STARTS=${WIN32_BIG_STARTS:-9}
MEMORY_RUNS=${WIN32_MEMORY_RUNS:-3}
INPROC_RUNS=${WIN32_INPROC_RUNS:-5}
out=$WIN32_SAMPLES
MAPWAIT=$BENCH_WIN_BUILD/edgenote_mapwait
prog() { [[ $1 == edgenote ]] && echo "$BENCH_WIN_BUILD/program/edgenote.exe" || echo "$BENCH_WIN_BUILD/edgenote_floor_win32.exe"; }
work=$(mktemp -d "$XS_SESSION_DIR/bench.XXXXXX")
wlog=$work/programs.log

# The notes: empty; 10 MiB of Traditional Chinese and ASCII in 200,000
# lines (UTF-8, as the Linux rows' note); 5 MiB of letters and digits with
# no break, no space and no punctuation (pasted encoded data).
declare -A dir
for c in empty big oneline; do
    dir[$c]=$work/$c
    mkdir -p "${dir[$c]}"
done
: >"${dir[empty]}/Note.txt"
python3 - "${dir[big]}/Note.txt" "${dir[oneline]}/Note.txt" <<'PY'
import sys
lines = []
size = 0
for i in range(200000):
    line = f"第{i}行 便條 note {i % 60:02d}\n"
    lines.append(line)
data = "".join(lines).encode("utf-8")
target = 10 << 20
# Padded or cut line by line to about 10 MiB, keeping 200,000 lines.
per = (target - len(data)) // 200000
if per > 0:
    data = "".join(l[:-1] + "x" * per + "\n" for l in lines).encode("utf-8")
open(sys.argv[1], "wb").write(data)
unit = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
one = (unit * ((5 << 20) // len(unit) + 1))[: 5 << 20]
open(sys.argv[2], "wb").write(one.encode("ascii"))
PY
cat "${dir[big]}/Note.txt" "${dir[oneline]}/Note.txt" >/dev/null  # in the page cache, as a note read at every start

startup_once() {   # who case -> "ms cpu", or nothing
    local r status=0
    r=$(cd "${dir[$2]}" && "$MAPWAIT" 100x50 20000 env TMPDIR="$WINE_TMPDIR" wine "$(prog "$1")" 2>>"$wlog") || status=1
    # The stopped program's windows and memory go before the next start
    # (the Linux rows wait the same): a 60 MB note torn down meanwhile
    # would be in the next start's figure.
    sleep 0.3
    ((status == 0)) && echo "$r"
}

keeper=$work/keeper
mkdir -p "$keeper"
wine_app_start "$keeper" "$(prog floor)"
wine_window Form1 20 >/dev/null || xs_log "win32: the desktop's keeper did not come up"
keeper_pid=$APP_PID

# A warm start first, for each program: the session's first process pays
# for Wine's own set-up.
for who in edgenote floor; do startup_once "$who" empty >/dev/null; done

# The empty note first, the two programs by turns: a big note's start
# leaves more behind it (its teardown, a tray icon the shell still shows)
# than the empty note's next start should find.
xs_log "win32: start-up, $STARTS rounds of each program with the empty note, then with the big notes"
for ((i = 0; i < STARTS; i++)); do
    order=(edgenote floor)
    ((i % 2)) && order=(floor edgenote)
    declare -A empty=()
    for who in "${order[@]}"; do
        if r=$(startup_once "$who" empty); then
            read -r wall cpu <<<"$r"
            empty[$who]=$wall
            printf '%s\n' "win32_start_ms $who $wall" "win32_start_cpu_ms $who $cpu" >>"$out"
        else
            echo "failed win32_start_ms $who no tab within 20 s (see $wlog)" >>"$out"
        fi
    done
    [[ -n ${empty[edgenote]-} && -n ${empty[floor]-} ]] &&
        awk -v a="${empty[edgenote]}" -v b="${empty[floor]}" 'BEGIN { printf "win32_start_over_floor edgenote %.4f\n", a / b }' >>"$out"
    unset empty
done
for ((i = 0; i < BIG_STARTS; i++)); do
    order=(edgenote floor)
    ((i % 2)) && order=(floor edgenote)
    for who in "${order[@]}"; do
        declare -A ms=()
        cases=(empty big oneline)
        ((i % 2)) && cases=(oneline big empty)
        for c in "${cases[@]}"; do
            if r=$(startup_once "$who" "$c"); then
                read -r wall cpu <<<"$r"
                ms[$c]=$wall
                [[ $c == big ]] && echo "win32_start_big_ms $who $wall" >>"$out"
                [[ $c == oneline ]] && echo "win32_start_oneline_ms $who $wall" >>"$out"
            else
                echo "failed win32_start_${c}_ms $who no tab within 20 s (see $wlog)" >>"$out"
            fi
        done
        for c in big oneline; do
            [[ -n ${ms[empty]-} && -n ${ms[$c]-} ]] &&
                awk -v a="${ms[$c]}" -v b="${ms[empty]}" -v k="win32_start_${c}_over_empty" -v w="$who" \
                    'BEGIN { printf "%s %s %.4f\n", k, w, a / b }' >>"$out"
        done
        unset ms
    done
done
APP_PID=$keeper_pid app_stop

# RSS and anonymous memory of the Wine process, in MiB.
mem_of() { awk '/^Rss:/ {r = $2} /^Anonymous:/ {a = $2} END {printf "%.3f %.3f", r / 1024, a / 1024}' "/proc/$1/smaps_rollup"; }
xs_log "win32: memory, $MEMORY_RUNS runs each, 5 s after start"
for ((i = 0; i < MEMORY_RUNS; i++)); do
    for c in empty big; do
        for who in edgenote floor; do
            wine_app_start "${dir[$c]}" "$(prog "$who")"
            if wine_window Form1 20 >/dev/null && sleep 5 && app_running; then
                read -r rss anon <<<"$(mem_of "$APP_PID")"
                suffix=; [[ $c == big ]] && suffix=_big
                echo "win32_rss${suffix}_mib $who $rss" >>"$out"
                echo "win32_anon${suffix}_mib $who $anon" >>"$out"
            else
                echo "failed win32_rss_mib $who no tab, or it ended before 5 s" >>"$out"
            fi
            app_stop
        done
    done
done

xs_log "win32: in process, $INPROC_RUNS runs each with the two big notes"
for c in big oneline; do
    scratch=$work/inproc-$c
    mkdir -p "$scratch"
    if (cd "$scratch" && wine_run "$work/inproc-$c.txt" "$BENCH_WIN_BUILD/edgenote_bench_win32.exe" \
            "Z:${dir[$c]//\//\\}\\Note.txt" "$c" "$INPROC_RUNS"); then
        grep -E '^(win32_|failed )' "$work/inproc-$c.txt" | tr -d '\r' >>"$out"
    else
        echo "failed win32_tab_ms_$c edgenote the in-process bench failed (see $work/inproc-$c.txt)" >>"$out"
        cat "$work/inproc-$c.txt" >>"$wlog"
    fi
done
