#!/usr/bin/env bash
# With no notification area the note still starts and its own menu works.
# Runs in a session of its own without a tray host (see run_one.sh --no-tray).
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "note window appears without a tray" note_start 'no tray\n'
read -r sx sy <<<"$TAB_SURFACE"
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
xdotool click 3
check "the note's menu opens" wait_until 5 popup_open "$APP_PID"
xdotool key Up Return
check "離開 ends the program" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
app_stop

# A notification area that appears after the note started gets the icon.
require "note window appears again" note_start 'late tray\n'
_xs_start_bg tint2 "$XS_SESSION_DIR/tint2.log" tint2 -c "$XS_SESSION_DIR/tint2rc"
check "a tray host comes up later" wait_until 15 _xs_owned _NET_SYSTEM_TRAY_S0
check "the icon moves into it" test -n "$(tray_icon_geometry "$APP_PID" 10)"
# One that restarts (a panel that crashed, say) gets it back.
_xs_kill "${XS_OWN[-1]}"
unset 'XS_OWN[-1]'
check "the tray host goes" wait_until 10 _xs_not_owned _NET_SYSTEM_TRAY_S0
_xs_start_bg tint2 "$XS_SESSION_DIR/tint2.log" tint2 -c "$XS_SESSION_DIR/tint2rc"
XS_TRAY_PID=$XS_LAST_PID
check "a new tray host comes up" wait_until 15 _xs_owned _NET_SYSTEM_TRAY_S0
check "the icon moves into the new one" test -n "$(tray_icon_geometry "$APP_PID" 10)"
app_stop
