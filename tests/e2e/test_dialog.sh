#!/usr/bin/env bash
# The time dialog and the report boxes on a real desktop: each is off the
# taskbar from its first mapping; the dialog is 263 x 156 with its frame and
# centred alike at every showing; chosen by keyboard or by mouse it opens
# with the typing going into the hours field; a refused OK is said in a box
# of the dialog's, with the keyboard, and keeps the dialog open, which has the
# keyboard back once the box is answered; its close box closes only the dialog.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

DIALOG_OUTER="508 322 263 156"    # (1280 - 263) / 2, (800 - 156) / 2
HOURS="8 32 57 20" MINUTES="8 64 57 20"   # fields, in the dialog's client area
OK_BUTTON="148 52"

# field_digest WID "X Y W H": what the screen shows of a field of the window.
field_digest() {
    local g=($(win_geometry "$1")) f=($2)
    area_digest $(( g[0] + f[0] )) $(( g[1] + f[1] )) "${f[2]}" "${f[3]}"
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
active_window() { printf '0x%x\n' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')"; }
is_active() { [[ $(active_window) == "$1" ]]; }
transient_for() { printf '0x%x\n' "$(xprop -id "$1" WM_TRANSIENT_FOR | awk '{print $NF}')"; }

require "the map recorder runs" map_record_start

# No Note.txt: start-up reports it in a box.
note_launch
box=$(find_window "$APP_PID" 15 DIALOG)
if check "a report box says Note.txt is missing" test -n "$box"; then
    check "the report box is off the taskbar from its first mapping" mapped_off_taskbar "$box"
    close_box "$box"
fi
require "the note comes up" note_window
read -r sx sy <<<"$TAB_SURFACE"

# The mouse first: the dialog's first showing gives the focus to the hours
# field, the first in tab order; a later showing gives it back to where it
# was, the hours field again.
for way in mouse keyboard; do
    pointer_to $((1180 + sx)) $((25 + sy))
    wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
    xdotool click 3
    check "$way: the menu opens" wait_until 5 popup_open "$APP_PID" || continue
    if [[ $way == keyboard ]]; then
        # "時間提示1", "自訂", held down as a person holds a key: the release
        # comes once the dialog is up.
        xdotool key Down Right Down Down Down Down keydown Return
        dialog_window 10 >/dev/null
        xdotool keyup Return
    else
        check "$way: 自訂 is clicked in the submenu" choose_custom_with_mouse || continue
    fi
    dialog=$(dialog_window 10) || { fail "$way: the time dialog opens"; continue; }
    pass "$way: the time dialog opens"
    check "$way: the dialog is off the taskbar from its mapping" mapped_off_taskbar "$dialog"
    wait_outer "$dialog" "$DIALOG_OUTER"
    check_eq "$way: 263 x 156 with its frame, centred" "$DIALOG_OUTER" "$(win_outer "$dialog")"
    check "$way: the dialog has a frame" eval '! frameless "$dialog"'
    screen_settled
    screenshot "$XS_SCREENS/dialog-$way.png"

    hours=$(field_digest "$dialog" "$HOURS") minutes=$(field_digest "$dialog" "$MINUTES")
    xdotool type 1
    check "$way: the typed 1 shows in the hours field" \
        wait_until 3 eval '[[ $(field_digest "$dialog" "$HOURS") != "$hours" ]]'
    check_eq "$way: the minutes field is untouched" "$minutes" "$(field_digest "$dialog" "$MINUTES")"

    if [[ $way == keyboard ]]; then
        # Minutes and seconds are still empty: OK, reached with Enter from
        # field to field, is refused in a box of the dialog's own: above it
        # and with the keyboard. Enter answers it, and the keyboard is the
        # dialog's again: Shift+Tab from OK goes to the minutes field.
        xdotool key --delay 80 Return Return Return
        xdotool key Return
        refusal=$(find_window "$APP_PID" 10 DIALOG)
        if check "a refused OK is reported in a box" test -n "$refusal"; then
            check "the refusal box is off the taskbar from its first mapping" mapped_off_taskbar "$refusal"
            check_eq "it is the dialog's (transient for it)" "$dialog" "$(transient_for "$refusal")"
            check "it has the keyboard" wait_until 5 is_active "$refusal"
            screenshot "$XS_SCREENS/dialog-refusal.png"
            xdotool key Return
            check "Enter answers it" wait_until 5 eval '! viewable "$refusal"'
            check "the dialog has the keyboard back" wait_until 5 is_active "$dialog"
            minutes=$(field_digest "$dialog" "$MINUTES")
            xdotool key shift+Tab
            xdotool type 2
            check "and the keys go on into it: Shift+Tab, then 2 in the minutes field" \
                wait_until 3 eval '[[ $(field_digest "$dialog" "$MINUTES") != "$minutes" ]]'
        fi
        check "the refused OK leaves the dialog open" viewable "$dialog"
    fi
    close_box "$dialog"
    check "$way: the close box closes the dialog" wait_until 5 eval '! viewable "$dialog"'
    check "$way: and leaves the note running" app_running
done
check "the note is still on screen" viewable "$NOTE_WID"
app_stop
