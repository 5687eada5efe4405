#!/usr/bin/env bash
# make bench: builds the note and the floor optimised in build-bench/,
# measures both, prints one table and writes build/bench.json. Exits 1 when a
# figure could not be measured as asked (a missed goal is not a failure).
#
# Knobs (environment): BENCH_BUILD, BENCH_JSON, STARTUP_RUNS (15),
# BIG_STARTUP_RUNS (7), MEMORY_RUNS (3), IDLE_RUNS (3), IDLE_SECONDS (30),
# HOVER_MOVES (1000), FILE_RUNS (5), FILE_TIMEOUT (20 s), BIGNOTE_RUNS (3),
# REMINDER_RUNS (3), CALLGRIND (1; 0 skips the instruction counts),
# BURST_RUNS (1), BURST_CALLS (100000), WIN32_BENCH (1; 0 leaves out the
# Windows rows, bench/win32/run.sh, which has knobs of its own).
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$repo/build-bench}
BENCH_JSON=${BENCH_JSON:-$repo/build/bench.json}
STARTUP_RUNS=${STARTUP_RUNS:-15}
BIG_STARTUP_RUNS=${BIG_STARTUP_RUNS:-7}
MEMORY_RUNS=${MEMORY_RUNS:-3}
IDLE_RUNS=${IDLE_RUNS:-3}
IDLE_SECONDS=${IDLE_SECONDS:-30}
HOVER_MOVES=${HOVER_MOVES:-1000}
FILE_RUNS=${FILE_RUNS:-5}
FILE_TIMEOUT=${FILE_TIMEOUT:-20}
BIGNOTE_RUNS=${BIGNOTE_RUNS:-3}
REMINDER_RUNS=${REMINDER_RUNS:-3}
CALLGRIND=${CALLGRIND:-1}
BURST_RUNS=${BURST_RUNS:-1}
BURST_CALLS=${BURST_CALLS:-100000}

t_start=$SECONDS
log() { printf '# %s (%d s)\n' "$*" "$((SECONDS - t_start))" >&2; }

log "building (Release) in $BENCH_BUILD"
mkdir -p "$BENCH_BUILD"
cmake -S "$here" -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release >"$BENCH_BUILD/configure.log" 2>&1 ||
    { cat "$BENCH_BUILD/configure.log" >&2; exit 1; }
cmake --build "$BENCH_BUILD" -j "$(nproc)" --target edgenote edgenote_floor edgenote_reader edgenote_mapwait edgenote_bench edgenote_sniburst \
    >"$BENCH_BUILD/build.log" 2>&1 || { tail -40 "$BENCH_BUILD/build.log" >&2; exit 1; }
t_built=$SECONDS

NOTE=$BENCH_BUILD/program/edgenote
FLOOR=$BENCH_BUILD/edgenote_floor
MAPWAIT=$BENCH_BUILD/edgenote_mapwait
READER=$BENCH_BUILD/edgenote_reader
BENCH=$BENCH_BUILD/edgenote_bench
SNIBURST=$BENCH_BUILD/edgenote_sniburst
work=$BENCH_BUILD/work
rm -rf "$work"
mkdir -p "$work" "$(dirname "$BENCH_JSON")"
samples=$work/samples.txt
qtlog=$work/programs.log
: >"$samples"

export XS_BUILD=$BENCH_BUILD
source "$repo/tests/e2e/xsession.sh"
xsession_start 2>>"$qtlog" || { log "no X session"; exit 1; }

prog() { case $1 in edgenote) echo "$NOTE" ;; reader) echo "$READER" ;; *) echo "$FLOOR" ;; esac; }
inproc() { [[ $1 == edgenote ]] && echo note || echo floor; }   # the in-process bench's name
notedir=$(app_workdir)
printf 'note\n' >"$notedir/Note.txt"
bigdir=$(app_workdir)
"$BENCH" notefile "$bigdir/Note.txt" || { log "cannot write the 10 MiB note"; exit 1; }
hugedir=$(app_workdir)
"$BENCH" notefile "$hugedir/Note.txt" 50 || { log "cannot write the 50 MiB note"; exit 1; }
cat "$bigdir/Note.txt" "$hugedir/Note.txt" >/dev/null   # in the page cache, as a note read at every start is
# and last saved a while ago: a file changed in the last two seconds is not
# read ahead of the window system (its times could still miss a change).
sleep 2.2

cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null; }

# ---- Start-up: exec to the tab viewable, interleaved so drift hits both
# alike; the first BIG_STARTUP_RUNS rounds also start each with the 10 MiB
# note, and the note with the 50 MiB one. The bare reader (bench/reader.c)
# is the big notes' floor: it reads the same bytes and shows a window.
startup_once() {   # who dir figure [as]
    local out ms cpu as=${4:-$1}
    if out=$(cd "$2" && "$MAPWAIT" 100x50 15000 "$(prog "$1")" 2>>"$qtlog"); then
        read -r ms cpu <<<"$out"
        echo "$3 $as $ms" >>"$samples"
        [[ $3 == startup_ms ]] && echo "startup_cpu_ms $as $cpu" >>"$samples"
    else
        echo "failed $3 $as no tab window within 15 s (see $qtlog)" >>"$samples"
    fi
    sleep 0.3   # the window manager finishes with the last window
}
log "start-up: $STARTUP_RUNS runs each, $BIG_STARTUP_RUNS of them also with the 10 MiB note (and 50 MiB)"
for ((i = 0; i < STARTUP_RUNS; i++)); do
    order=(edgenote floor reader)
    ((i % 2)) && order=(reader floor edgenote)
    for who in "${order[@]}"; do
        case $who in
        reader)
            startup_once reader "$notedir" reader_ms floor
            if ((i < BIG_STARTUP_RUNS)); then
                startup_once reader "$bigdir" reader_big_ms floor
                startup_once reader "$hugedir" reader_huge_ms floor
            fi ;;
        *)
            startup_once "$who" "$notedir" startup_ms
            ((i < BIG_STARTUP_RUNS)) && startup_once "$who" "$bigdir" startup_big_ms
            [[ $who == edgenote ]] && ((i < BIG_STARTUP_RUNS)) && startup_once edgenote "$hugedir" startup_huge_ms ;;
        esac
    done
done

# ---- Memory 5 s after start, one program at a time: PSS and USS share
# libraries with whatever else maps them.
mem_of() {   # PID -> "RSS PSS USS ANON" in MiB
    awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} /^Anonymous:/ {a = $2}
         END {printf "%.3f %.3f %.3f %.3f", r / 1024, p / 1024, u / 1024, a / 1024}' "/proc/$1/smaps_rollup"
}
# Other processes mapping Qt share its pages and so lower PSS and USS.
qt_sharers() { grep -l 'libQt6Core' /proc/[0-9]*/maps 2>/dev/null | grep -vc "^/proc/$1/"; }
log "memory: $MEMORY_RUNS runs each, 5 s after start"
for ((i = 0; i < MEMORY_RUNS; i++)); do
    for who in edgenote floor; do
        app_start "$notedir" "$(prog "$who")"
        sleep 5
        if app_running; then
            read -r rss pss uss anon <<<"$(mem_of "$APP_PID")"
            printf '%s\n' "rss_mib $who $rss" "pss_mib $who $pss" "uss_mib $who $uss" "anon_mib $who $anon" >>"$samples"
            echo "qt_sharers $who $(qt_sharers "$APP_PID")" >>"$samples"
        else
            echo "failed rss_mib $who the program ended before 5 s" >>"$samples"
        fi
        app_stop
    done
done

# ---- Hover on the real display (the in-process bench as an X client).
log "hover on X: $HOVER_MOVES moves each"
for who in edgenote floor; do
    "$BENCH" hover "$(inproc "$who")" "$HOVER_MOVES" >>"$samples" 2>>"$qtlog" ||
        echo "note $who hover on X: the run failed (exit $?)" >>"$samples"
done

# ---- The 10 MiB note in process on X: tab up, whole text in, stalls, a hover.
log "10 MiB note in process on X: $BIGNOTE_RUNS runs each, and as many with a hover"
for who in edgenote floor; do
    "$BENCH" bignote "$(inproc "$who")" "$work" "$BIGNOTE_RUNS" "$FILE_TIMEOUT" >>"$samples" 2>>"$qtlog" ||
        echo "note $who 10 MiB note in process: the run failed (exit $?)" >>"$samples"
done

# ---- A flood of GetAll calls on the tray item, on a private session bus:
# the note against a stand-in that answers each call at once with a reply of
# the same size (the bus's own cost). Timed from the last call written to the
# answer to a panel's Get(Status) sent then; CPU and RSS of the answering
# process over the burst, RSS once it is over (3 s after the last reply).
log "D-Bus burst: $BURST_RUNS run(s) of $BURST_CALLS GetAll calls each, the note and the stand-in"
source "$repo/tests/e2e/sessionbus.sh"
burst_record() {   # who: the tool's output on stdin -> samples
    awk -v w="$1" -v n="$BURST_CALLS" '{v[$1] = $2}
        END {
            printf "dbus_burst_normal_ms %s %s\ndbus_burst_s %s %s\n", w, v["normal_after_ms"], w, v["burst_s"]
            printf "dbus_burst_main_cpu_ms %s %s\ndbus_burst_cpu_us %s %.3f\n", w, v["main_thread_cpu_ms"], w, v["cpu_ms"] * 1000 / n
            printf "dbus_burst_rss_peak_mib %s %.3f\n", w, v["rss_peak_mib"] - v["rss_before_mib"]
            printf "dbus_burst_rss_added_mib %s %.3f\n", w, v["rss_after_mib"] - v["rss_before_mib"]
        }' >>"$samples"
}
saved_bus=${DBUS_SESSION_BUS_ADDRESS-}
burst_once() {   # who run: each on a bus of its own (the bus keeps some of a burst's cost)
    local who=$1 out item
    session_bus_start "$work/bus-$1-$2" || {
        echo "failed dbus_burst_normal_ms $who no private session bus (see $work/bus-$1-$2/daemon.log)" >>"$samples"
        return
    }
    local bus_pid=$XS_LAST_PID
    if [[ $who == floor ]]; then
        out=$("$SNIBURST" --floor "$BURST_CALLS" 2>>"$qtlog")
    else
        app_start "$notedir" "$NOTE"
        item=org.kde.StatusNotifierItem-$APP_PID-0
        wait_until 20 eval 'SETTLE=0 "$SNIBURST" "$item" /StatusNotifierItem 0 "$APP_PID" >/dev/null 2>&1' &&
            out=$("$SNIBURST" "$item" /StatusNotifierItem "$BURST_CALLS" "$APP_PID" 2>>"$qtlog")
        app_stop
    fi
    if [[ -n ${out-} ]] && grep -q '^normal_after_ms' <<<"$out"; then
        burst_record "$who" <<<"$out"
    else
        echo "failed dbus_burst_normal_ms $who the burst did not complete (see $qtlog)" >>"$samples"
    fi
    APP_PID=$bus_pid app_stop
}
for ((i = 0; i < BURST_RUNS; i++)); do
    order=(edgenote floor)
    ((i % 2)) && order=(floor edgenote)
    for who in "${order[@]}"; do burst_once "$who" "$i"; done
done
if [[ -n $saved_bus ]]; then export DBUS_SESSION_BUS_ADDRESS=$saved_bus; else unset DBUS_SESSION_BUS_ADDRESS; fi

# ---- All at once, since none of them is timed by the clock of a shared
# resource: instructions to the first idle under callgrind, memory with the
# 10 MiB note, and the one-line notes (each a process on a core of its own,
# offscreen, stopped at FILE_TIMEOUT).
oneline=()
for c in 1mib_oneline 5mib_oneline; do
    for who in edgenote floor; do
        QT_QPA_PLATFORM= "$BENCH" file "$(inproc "$who")" "$work" "$FILE_RUNS" "$c" "$FILE_TIMEOUT" \
            >"$work/oneline.$c.$who" 2>>"$qtlog" &
        oneline+=($!)
        _xs_track "$!" "oneline-$c-$who"
    done
done

declare -A cg_pid=()
if ((CALLGRIND)) && command -v valgrind >/dev/null && command -v callgrind_control >/dev/null; then
    log "callgrind: start-up to the first idle, both at once; the one-line notes and memory with the 10 MiB note meanwhile"
    for who in edgenote floor; do
        ( cd "$notedir" && exec valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$who.%p" "$(prog "$who")" ) \
            </dev/null >>"$work/callgrind.log" 2>&1 &
        cg_pid[$who]=$!
        _xs_track "$!" "callgrind-$who"
    done
elif ((CALLGRIND)); then
    for who in edgenote floor; do echo "failed startup_ir $who valgrind is not installed (make deps)" >>"$samples"; done
fi

# Memory with the 10 MiB note: anonymous memory and RSS do not depend on what
# else maps the libraries, so the note and the floor run side by side.
log "memory with the 10 MiB note: $MEMORY_RUNS runs, both at once"
for ((i = 0; i < MEMORY_RUNS; i++)); do
    declare -A big=()
    for who in edgenote floor; do
        app_start "$bigdir" "$(prog "$who")"
        big[$who]=$APP_PID
    done
    sleep 4
    declare -A ticks=()
    for who in edgenote floor; do ticks[$who]=$(cpu_ticks "${big[$who]}"); done
    sleep 1
    for who in edgenote floor; do
        APP_PID=${big[$who]}
        if app_running; then
            read -r rss _ _ anon <<<"$(mem_of "$APP_PID")"
            echo "rss_big_mib $who $rss" >>"$samples"
            echo "anon_big_mib $who $anon" >>"$samples"
            [[ $(cpu_ticks "$APP_PID") == "${ticks[$who]}" ]] ||
                echo "note $who memory with the 10 MiB note: still busy 5 s after start" >>"$samples"
        else
            echo "failed rss_big_mib $who the program ended before 5 s" >>"$samples"
        fi
        app_stop
    done
done

# The first idle: the window is up, and then the main thread waits in poll()
# without using the CPU for half a second.
first_idle() {   # PID
    local pid=$1 deadline=$((SECONDS + 120)) prev= cur call
    find_window "$pid" 120 >/dev/null || return 1
    while ((SECONDS < deadline)); do
        cur=$(cpu_ticks "$pid") || return 1
        call=$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null)
        [[ $cur == "$prev" && ($call == 7 || $call == 271) ]] && return 0
        prev=$cur
        sleep 0.5
    done
    return 1
}
dumped() { grep -q '^totals:' "$1" 2>/dev/null; }
for who in "${!cg_pid[@]}"; do
    pid=${cg_pid[$who]}
    dump=$work/callgrind.$who.$pid.1
    if ! first_idle "$pid"; then
        echo "failed startup_ir $who no first idle under callgrind within 120 s" >>"$samples"
    elif ! callgrind_control -d "$pid" >>"$work/callgrind.log" 2>&1 || ! wait_until 30 dumped "$dump"; then
        echo "failed startup_ir $who callgrind did not dump (see $work/callgrind.log)" >>"$samples"
    else
        "$BENCH" callgrind "$(inproc "$who")" "$dump" >>"$samples" 2>>"$qtlog" ||
            echo "failed startup_ir $who cannot read $dump" >>"$samples"
    fi
    APP_PID=$pid app_stop
done

for p in "${oneline[@]}"; do wait "$p"; done
cat "$work"/oneline.* >>"$samples"
xsession_stop
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

# ---- Idle, each run on a desktop of its own, all at once; the in-process
# figures meanwhile (they are timed by their own process, not woken by these).
log "idle: $IDLE_RUNS runs each, ${IDLE_SECONDS} s, in parallel"
workers=()
for ((i = 0; i < IDLE_RUNS; i++)); do
    for who in edgenote floor; do
        bash "$here/idle.sh" "$who" "$(prog "$who")" "$IDLE_SECONDS" "$samples" "$work/ready.$who.$i" \
            </dev/null >>"$qtlog" 2>&1 &
        workers+=($!)
        _xs_track "$!" idle-worker
    done
done
wait_until 60 eval '(( $(ls "$work" | grep -c "^ready\.") == 2 * IDLE_RUNS ))' || log "some idle runs did not get ready"

log "reminders, hover offscreen, note file (in process)"
# The reminders first, while the idle desktops sit quiet: lateness is what a
# busy machine spoils first.
for ((i = 0; i < REMINDER_RUNS; i++)); do
    for batch in spread shared; do
        # The note and the floor side by side: each batch waits seconds for its deadlines.
        QT_QPA_PLATFORM= "$BENCH" reminders note "$batch" >>"$work/rem.note" 2>>"$qtlog" &
        p1=$!
        QT_QPA_PLATFORM= "$BENCH" reminders floor "$batch" >>"$work/rem.floor" 2>>"$qtlog" &
        p2=$!
        wait "$p1" || echo "note edgenote reminders ($batch) failed" >>"$samples"
        wait "$p2" || echo "note floor reminders ($batch) failed" >>"$samples"
    done
done
cat "$work/rem.note" "$work/rem.floor" >>"$samples" 2>/dev/null
for who in edgenote floor; do
    QT_QPA_PLATFORM= "$BENCH" hover "$(inproc "$who")" "$HOVER_MOVES" >>"$samples" 2>>"$qtlog" ||
        echo "note $who hover offscreen: the run failed (exit $?)" >>"$samples"
done
for who in edgenote floor; do
    QT_QPA_PLATFORM= "$BENCH" file "$(inproc "$who")" "$work" "$FILE_RUNS" "" "$FILE_TIMEOUT" >>"$samples" 2>>"$qtlog" ||
        echo "note $who note file bench failed (exit $?)" >>"$samples"
done
for p in "${workers[@]}"; do wait "$p"; done

# ---- The Windows build under Wine, with a session of its own
# (bench/win32/run.sh); WIN32_BENCH=0 leaves it out.
if [[ ${WIN32_BENCH:-1} != 0 ]]; then
    log "Windows rows under Wine"
    bash "$here/win32/run.sh" "$samples" 2>>"$qtlog" ||
        echo "failed win32_start_ms edgenote the Windows rows could not be measured (see $qtlog)" >>"$samples"
fi
t_measured=$SECONDS

# ---- The table.
echo
"$BENCH" report "$samples" "$BENCH_JSON"
status=$?
notes=$(grep '^note ' "$samples" | cut -d' ' -f2- | sort | uniq -c | sed 's/^ *//')
if [[ -n $notes ]]; then
    echo
    echo "notes (count, program, what):"
    sed 's/^/  /' <<<"$notes"
fi
echo
echo "build $((t_built - t_start)) s, measuring $((t_measured - t_built)) s; samples in $samples, JSON in $BENCH_JSON"
exit "$status"
