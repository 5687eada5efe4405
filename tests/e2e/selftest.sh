#!/usr/bin/env bash
# Proves xsession.sh against clients whose properties are known: the session
# comes up, every probe reads what the stand-in set, and nothing is left
# running afterwards, whether the session is stopped, the script exits, or it
# is killed.
set -u -o pipefail
# Always a session of our own: leaving one behind is part of what is tested.
unset XS_SESSION_DIR XS_SESSION_OWNER
source "$(dirname "$0")/xsession.sh"

build_standin() {
    local src=$XS_E2E_DIR/standin.cpp
    STANDIN=$XS_BUILD/e2e/standin
    mkdir -p "${STANDIN%/*}"
    [[ -x $STANDIN && ! $src -nt $STANDIN ]] && return 0
    ${CXX:-c++} -std=c++20 -O1 -fPIC -o "$STANDIN.$$" "$src" $(pkg-config --cflags --libs Qt6Widgets) &&
        mv -f "$STANDIN.$$" "$STANDIN"
}

gone() { ! _xs_alive "$1"; }
all_gone() { local p; for p; do gone "$p" || { echo "PID $p still runs"; return 1; }; done; }
# DISPLAY_NUM XVFB_PID: the server's lock is gone (another session may own the number by now).
no_display() {
    local holder
    holder=$(tr -dc 0-9 <"/tmp/.X$1-lock" 2>/dev/null) || return 0
    [[ $holder != "$2" ]] || { echo "/tmp/.X$1-lock still names PID $2"; return 1; }
}

require "stand-in client builds" build_standin

# ---- the session
xsession_start || exit 1
check "DISPLAY is set" test -n "$DISPLAY"
check_eq "screen is 1280x800" "1280x800" \
    "$(xdpyinfo | awk '/dimensions:/ {print $2}')"
check_eq "XDG_RUNTIME_DIR is a fresh 0700 directory" "700" "$(stat -c %a "$XDG_RUNTIME_DIR")"
check "openbox runs and answers for the WM" _xs_wm_ready
check "a tray owns _NET_SYSTEM_TRAY_S0" _xs_owned _NET_SYSTEM_TRAY_S0
check "no compositor unless asked" _xs_not_owned _NET_WM_CM_S0
check "X does not listen on TCP" eval "! grep -q ':$(printf %04X $((6000 + ${DISPLAY#:})))' /proc/net/tcp /proc/net/tcp6"
session_pids=("$XS_XVFB_PID" "$XS_WM_PID" "$XS_TRAY_PID")
xvfb_pid=$XS_XVFB_PID
display_num=${DISPLAY#:}
session_dir=$XS_SESSION_DIR

# ---- a known client: every probe must read back what it set
app_start "$(app_workdir)" "$STANDIN"
wid=$(find_window "$APP_PID" 15)
require "stand-in window is found by PID" test -n "$wid"
check_eq "geometry of the client area" "300 200 120 60" "$(win_geometry "$wid")"
check "shape leaves out the top-left corner" eval "! shape_covers $wid 0 0"
check "shape leaves out the bottom-right corner" eval "! shape_covers $wid 119 59"
check "shape covers the middle" shape_covers "$wid" 60 30
check_eq "opacity property" "0xc8c8c8c8" "$(win_opacity "$wid")"
check "state holds ABOVE" has_state "$wid" _NET_WM_STATE_ABOVE
check "frameless window has no frame" frameless "$wid"

tray=$(tray_icon_geometry "$APP_PID")
check "tray icon of the stand-in is found" test -n "$tray"
read -r tx ty tw th <<<"${tray:-0 0 0 0}"
check "tray icon lies at the bottom of the screen" test "$ty" -ge 700 -a "$tw" -gt 0 -a "$th" -gt 0
check_rgb "tray icon shows red" "255 0 0" "$(pixel $((tx + tw / 2)) $((ty + th / 2)))" 8

shot=$XS_SESSION_DIR/shot.png
check "screenshot is written" screenshot "$shot"
check_eq "screenshot covers the screen" "1280x800" "$(identify -format %wx%h "$shot" 2>/dev/null)"
check_rgb "opaque without a compositor: middle is orange" "255 128 0" "$(pixel 360 230 "$shot")"
check_rgb "cut corner shows the black root" "0 0 0" "$(pixel 300 200 "$shot")"

# ---- a framed client
xm_dir=$(app_workdir)
app_start "$xm_dir" xmessage -name selftest_framed -geometry +500+300 framed
xm_pid=$APP_PID
wait_until 10 _xs_viewable_class selftest_framed
xm=$(xs_search --onlyvisible --classname '^selftest_framed$' | head -1)
check "framed window has non-zero frame extents" eval "! frameless $xm"
check_eq "no opacity property reads as none" "none" "$(win_opacity "$xm")"

# ---- translucency needs the compositor
require "compositor starts" compositor_start
root_bg=$(pixel 640 10)
expect=$(blend "255 128 0" "$root_bg" 200)
wait_until 5 eval 'rgb_near "$expect" "$(pixel 360 230)"'
check_rgb "composited middle is orange at 200/255 over the root ($root_bg)" "$expect" "$(pixel 360 230)"
screenshot "$XS_SCREENS/selftest-composited.png"
check "compositor stops" compositor_stop
wait_until 5 eval 'rgb_near "255 128 0" "$(pixel 360 230)"'
check_rgb "opaque again once it is gone" "255 128 0" "$(pixel 360 230)"

# ---- exit status and clean-up
standin_pid=$APP_PID
kill -TERM "$xm_pid"
xsession_stop
check "stop ends Xvfb, openbox, tint2 and the clients" all_gone "${session_pids[@]}" "$standin_pid" "$xm_pid"
check "stop frees the display" no_display "$display_num" "$xvfb_pid"
check "stop removes the session directory" test ! -e "$session_dir"

lib=$XS_E2E_DIR/xsession.sh
# A script that just ends: its EXIT trap stops the session.
out=$(bash -c 'source "$1"; xsession_start 2>/dev/null || exit 3
               echo "${DISPLAY#:} $XS_XVFB_PID $XS_WM_PID $XS_TRAY_PID"' _ "$lib")
read -r n p1 p2 p3 <<<"$out"
check "nested session came up" test -n "${p3-}"
check "ending the script stops its session" all_gone ${p1-} ${p2-} ${p3-}
check "ending the script frees its display" no_display "${n:-x}" "${p1-}"

# A script that is killed: TERM runs the same trap.
pidfile=$(mktemp)
bash -c 'source "$1"; xsession_start 2>/dev/null || exit 3
         echo "${DISPLAY#:} $XS_XVFB_PID $XS_WM_PID $XS_TRAY_PID" >"$2"
         while :; do sleep 0.1; done' _ "$lib" "$pidfile" &
victim=$!
wait_until 20 test -s "$pidfile"
read -r n p1 p2 p3 <"$pidfile"
rm -f "$pidfile"
kill -TERM "$victim"
wait "$victim"
check_eq "killed script exits with 143" 143 "$?"
check "killing the script stops its session" all_gone ${p1-} ${p2-} ${p3-}
check "killing the script frees its display" no_display "${n:-x}" "${p1-}"

# Failed checks make the status non-zero; run_one.sh passes it on.
probe_dir=$(app_workdir)
printf '%s\n' 'source "$XS_E2E_DIR/xsession.sh"; xsession_ensure; check_eq same a a' >"$probe_dir/ok.sh"
printf '%s\n' 'source "$XS_E2E_DIR/xsession.sh"; xsession_ensure; check_eq differ a b' >"$probe_dir/bad.sh"
for row in "ok.sh 0 '1 passed, 0 failed'" "bad.sh 1 '0 passed, 1 failed'"; do
    eval "set -- $row"
    out=$(XS_E2E_DIR=$XS_E2E_DIR "$XS_E2E_DIR/run_one.sh" "$probe_dir/$1" 2>/dev/null)
    status=$?
    check_eq "run_one.sh returns $2 for $1" "$2" "$status"
    check_eq "run_one.sh shows the closing line of $1" "$3" "$(tail -n1 <<<"$out")"
done
