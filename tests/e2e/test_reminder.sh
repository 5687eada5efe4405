#!/usr/bin/env bash
# A custom reminder typed into the time dialog throws the note to the centre
# of the screen, opaque and expanded; the next move sends it home. A note
# typed into the memo survives "X" and a restart.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

CENTRE="502 182 275 435"   # (1280 - 275) / 2, (800 - 435) / 2

read -r sx sy <<<"$TAB_SURFACE"

require "note window appears" note_start 'remind me\n'
wid=$NOTE_WID
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$wid" "$NOTE_GEOMETRY"
xdotool click 3
require "the menu opens" wait_until 5 popup_open "$APP_PID"
# "時間提示1" opens its submenu; "自訂" is its fifth item. Enter is held as a
# person holds it: its release comes once the dialog is up.
xdotool key Down Right Down Down Down Down keydown Return
dialog=$(dialog_window 10)
xdotool keyup Return
if check "the time dialog opens" test -n "$dialog"; then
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
