#!/usr/bin/env bash
# The tray icon opens the note's menu on a right-button release; the note has
# no taskbar entry and comes straight back from any minimise.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "note window appears" note_start 'tray note\n'
wid=$NOTE_WID

check "the note keeps off the taskbar" has_state "$wid" _NET_WM_STATE_SKIP_TASKBAR
check "the note keeps off the pager" has_state "$wid" _NET_WM_STATE_SKIP_PAGER

icon=$(tray_icon_geometry "$APP_PID" 10)
if check "the icon is embedded in the tray" test -n "$icon"; then
    read -r ix iy iw ih <<<"$icon"
    pointer_to $((ix + iw / 2)) $((iy + ih / 2))
    xdotool mousedown 3
    sleep 0.3   # the menu belongs to the release: give a wrong one time to show
    check "pressing the right button alone opens no menu" eval '! popup_open "$APP_PID"'
    xdotool mouseup 3
    check "releasing it opens the menu" wait_until 5 popup_open "$APP_PID"
    screen_settled
    screenshot "$XS_SCREENS/tray-menu.png"
    xdotool key Up Return   # the last item, "離開"
    check "離開 from the tray menu ends the program" app_wait_exit 10
    check_eq "exit status" 0 "${APP_STATUS-}"
    check "the note was written" test -f "$NOTE_DIR/Note.txt"
fi
app_stop

# Minimise by the window manager, in each state of the note.
require "note window appears again" note_start 'minimise me\n'
wid=$NOTE_WID
read -r sx sy <<<"$TAB_SURFACE"
for state in collapsed expanded; do
    if [[ $state == expanded ]]; then
        pointer_to $((1180 + sx)) $((25 + sy))
        wait_geometry "$wid" "$NOTE_GEOMETRY"
    fi
    before=$(win_geometry "$wid")
    xdotool windowminimize "$wid"
    check "$state: the note comes back from a minimise" \
        wait_until 5 eval '[[ $(xwininfo -id '"$wid"' | awk "/Map State:/ {print \$3}") == IsViewable ]] && ! has_state '"$wid"' _NET_WM_STATE_HIDDEN'
    check_eq "$state: in the same place and size" "$before" "$(win_geometry "$wid")"
    check "$state: still off the taskbar" has_state "$wid" _NET_WM_STATE_SKIP_TASKBAR
done
app_stop
