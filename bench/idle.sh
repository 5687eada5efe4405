#!/usr/bin/env bash
# bench/idle.sh note|floor PROGRAM SECONDS SAMPLES READY
#
# One idle run on an X desktop of its own, so that several runs can go on at
# once and each program is the active window of its desktop, as the note is
# right after the user armed its reminders. Appends to SAMPLES:
#   idle_wakeups <who> N      context switches of all threads over SECONDS
#   idle_cpu_ms <who> MS      utime + stime over SECONDS
#   note <who> ...            what woke which thread, and set-up problems
# and touches READY when the quiet time begins. With IDLE_STRACE=FILE the
# quiet time runs under strace -k (stacks of every poll and read) into FILE;
# strace's own stops then add to the counts.
set -u -o pipefail
who=$1 program=$2 seconds=$3 samples=$4 ready=$5
here=$(cd "$(dirname "$0")" && pwd)
export XS_BUILD=${XS_BUILD:-$here/../build-bench}
unset XS_SESSION_DIR XS_SESSION_OWNER   # the caller's session is not ours
source "$here/../tests/e2e/xsession.sh"
xsession_start >/dev/null 2>&1 || { echo "note $who idle: no X session" >>"$samples"; touch "$ready"; exit 1; }

say() { echo "note $who idle: $*" >>"$samples"; }

popup_closed() { ! popup_open "$1"; }

# Seconds left on the note's timerfd: the earliest reminder.
timerfd_left() {
    local fd
    for fd in /proc/"$1"/fd/*; do
        [[ $(readlink "$fd") == *timerfd* ]] || continue
        awk -F'[(,]' '/it_value/ {print $2; exit}' "/proc/$1/fdinfo/${fd##*/}"
        return 0
    done
}

dir=$(app_workdir)
printf 'note\n' >"$dir/Note.txt"
xdotool mousemove --sync 600 600
app_start "$dir" "$program"
wid=$(find_window "$APP_PID" 15) || { say "no window"; touch "$ready"; exit 1; }
wait_until 5 geometry_is "$wid" "1180 25 100 50" || say "tab not at 1180 25 100 50 but $(win_geometry "$wid")"

if [[ $who == edgenote ]]; then
    # Three one-hour reminders through the tab's menu: "時間提示1", its 3rd item.
    for k in 1 2 3; do
        click_in "$wid" 10 30 3
        wait_until 3 popup_open "$APP_PID" || say "menu $k did not open"
        xdotool key Down Right Down Down Return
        wait_until 3 popup_closed "$APP_PID" || say "menu $k did not close"
    done
    left=$(timerfd_left "$APP_PID")
    (( ${left:-0} > 3000 )) || say "no one-hour reminder armed (timerfd: ${left:-none} s)"
    # The caret in the memo, as after typing: the suspected waker.
    click_in "$wid" 100 100 1
    # Out through the margin (not over the drag bar, which keeps the moves),
    # then away.
    read -r x y _ <<<"$(win_geometry "$wid")"
    xdotool mousemove --sync $((x + 2)) $((y + 200))
    wait_until 3 geometry_is "$wid" "1180 25 100 50" || say "did not collapse: $(win_geometry "$wid")"
else
    click_in "$wid" 50 25 1
fi
xdotool mousemove --sync 600 600
sleep 1

threads() {   # "comm:tid switches" a line
    local t
    for t in /proc/"$APP_PID"/task/*; do
        echo "$(cat "$t/comm" 2>/dev/null | tr ' ' _):${t##*/} $(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$t/status" 2>/dev/null)"
    done
}
cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$APP_PID/stat"; }

before=$(threads) c0=$(cpu_ticks)
touch "$ready"
if [[ -n ${IDLE_STRACE-} ]]; then
    # Who woke, with stacks: each wake-up returns from a poll.
    timeout "$seconds" strace -f -tt -k -e trace=poll,ppoll,read,recvmsg -p "$APP_PID" -o "$IDLE_STRACE" 2>/dev/null
else
    sleep "$seconds"
fi
after=$(threads) c1=$(cpu_ticks)
app_running || { say "the program ended during the idle time"; exit 1; }

total=0
while read -r name n; do
    b=$(awk -v k="$name" '$1 == k {print $2}' <<<"$before")
    d=$((n - ${b:-0}))
    total=$((total + d))
    (( d > 0 )) && say "thread ${name%%:*} switched $d times"
done <<<"$after"
echo "idle_wakeups $who $total" >>"$samples"
echo "idle_cpu_ms $who $(( (c1 - c0) * 1000 / $(getconf CLK_TCK) ))" >>"$samples"
