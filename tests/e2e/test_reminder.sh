#!/usr/bin/env bash
# A custom reminder typed into the time dialog throws the note to the centre
# of the screen, opaque and expanded; the next move sends it home; with the
# drag bar's frame on as well. A note typed into the memo survives "X" and a
# restart.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

CENTRE="502 182 275 435"   # (1280 - 275) / 2, (800 - 435) / 2

read -r sx sy <<<"$TAB_SURFACE"

require "note window appears" note_start 'remind me\n'
wid=$NOTE_WID
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$wid" "$NOTE_GEOMETRY"
if check "the menu opens the time dialog" open_time_dialog_by_keys; then
    dialog=$DIALOG
    screen_settled
    screenshot "$XS_SCREENS/time-dialog.png"
    # No click: the Enter that chose the item must not move the focus on, so
    # the typing starts in the hours field. Enter moves hours -> minutes ->
    # seconds -> OK; Enter on OK presses it.
    for v in 0 0 1; do xdotool type "$v"; xdotool key Return; done
    xdotool key Return
    check "the dialog closes on OK" wait_until 5 eval '! xwininfo -id '"$dialog"' | grep -q IsViewable'
    check "within 3 seconds the note is centred, expanded" wait_geometry "$wid" "$CENTRE" 3
    check_eq "the alert is opaque" 0xffffffff "$(win_opacity "$wid" | sed 's/^none$/0xffffffff/')"
    screen_settled
    shot=$XS_SCREENS/alert.png
    screenshot "$shot"
    xdotool mousemove $((502 + 10)) $((182 + 100))
    check "a move over the note clears the alert, home and collapsed" wait_geometry "$wid" "$TAB_GEOMETRY"
fi

# The same with the drag bar's frame on: the alert and its clearing place the
# note by its outer rectangle, frame included.
read -r dx dy <<<"$DRAG_BAR"
click_in "$wid" "$dx" "$dy"
wait_until 5 eval '! frameless "$wid"'
wait_outer "$wid" "$TAB_GEOMETRY"
g=($(win_geometry "$wid"))
pointer_to $(( g[0] + 10 )) $(( g[1] + 20 ))   # the framed tab's surface
wait_outer "$wid" "$NOTE_GEOMETRY"
xdotool click 3
if check "framed: the menu opens" wait_until 5 popup_open "$APP_PID"; then
    xdotool key Down Right Down Down Down Down keydown Return
    dialog=$(dialog_window 10)
    xdotool keyup Return
    # The focus is back on OK, where it was when the dialog closed; the
    # fields still hold 0, 0, 1.
    xdotool key Return
    check "framed: within 3 seconds the note is centred by its outer rectangle" wait_outer "$wid" "$CENTRE" 3
    check "framed: the frame stays on" eval '! frameless "$wid"'
    g=($(win_geometry "$wid"))
    xdotool mousemove $(( g[0] + 10 )) $(( g[1] + 100 ))
    check "framed: a move clears the alert, home and collapsed" wait_outer "$wid" "$TAB_GEOMETRY"
fi
click_in "$wid" "$dx" "$dy"
check "the frame goes again" wait_until 5 frameless "$wid"
check_eq "the tab is back as it was" "$TAB_GEOMETRY" "$(win_geometry "$wid")"

# A typed note survives "X" and a restart.
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$wid" "$NOTE_GEOMETRY"
click_in "$wid" 120 200
xdotool key ctrl+End Return
xdotool type --delay 20 'buy milk'
click_in "$wid" 266 8   # "X"
check "X ends the program" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
dir=$NOTE_DIR
app_stop
printf 'remind me\nbuy milk\n' >"$XS_TEST_TMP/expected"
check "the typed line is in Note.txt" cmp "$XS_TEST_TMP/expected" "$dir/Note.txt"
pointer_to $NEUTRAL
app_start "$dir" "$EDGENOTE"
check "the note starts again from the same folder" note_window
app_stop
