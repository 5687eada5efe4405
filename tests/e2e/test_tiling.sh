#!/usr/bin/env bash
# A tiling window manager (i3 on X11) floats the note instead of tiling it,
# and keeps it where it asks to be: the tab at the screen's edge, the hover,
# the time dialog and the alert at the centre, also while another window
# takes the tiles.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "i3 manages the display" test "${XS_WM-}" = i3

CENTRE="502 182 275 435"          # (1280 - 275) / 2, (800 - 435) / 2
read -r sx sy <<<"$TAB_SURFACE"

require "note window appears" note_start 'tiled?\n'
wid=$NOTE_WID
check "the tab floats at the top-right edge, 100x50" wait_geometry "$wid" "$TAB_GEOMETRY"
screen_settled; screenshot "$XS_SCREENS/i3-tab.png"
# Another window takes the whole screen as its tile; the note stays as it is.
_xs_start_bg xmessage "$XS_TEST_TMP/xmessage.log" xmessage -name tiled -geometry 300x200 'a tiled window'
other=$XS_LAST_PID
check "another window comes up as a tile" wait_until 10 _xs_viewable_class tiled
check_eq "the tab stays where it was" "$TAB_GEOMETRY" "$(win_geometry "$wid")"
check "the note stays above the tile" eval 'wait_until 5 eval "[[ \$(pixel $((1180 + sx)) $((25 + sy))) != \"0 0 0\" ]]"'

pointer_to $((1180 + sx)) $((25 + sy))
check "the hover opens the note in place" wait_geometry "$wid" "$NOTE_GEOMETRY"
screen_settled; screenshot "$XS_SCREENS/i3-expanded.png"
check "the open note is drawn over the tile" rgb_near "$SKY_BLUE" "$(pixel 1015 225)" 6
pointer_to 1100 458
check "the margin folds it back to the tab" wait_geometry "$wid" "$TAB_GEOMETRY"

# The time dialog floats, centred; the alert comes to the centre.
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$wid" "$NOTE_GEOMETRY"
if check "the menu opens the time dialog" open_time_dialog_by_keys; then
    dialog=$DIALOG
    # i3 frames it without saying how (no _NET_FRAME_EXTENTS): its frame
    # is the window it put the dialog in, its corner where the dialog's
    # 263 x 156 centred on the screen asked to be.
    frame=$(xwininfo -children -id "$dialog" | awk '/Parent window id:/ {print $4}')
    g=($(win_geometry "$frame"))
    check "the time dialog floats at its own size (${g[*]})" eval '(( g[2] < 300 && g[3] < 200 ))'
    check_eq "the time dialog's frame is at the centre's corner" "508 322" "${g[0]} ${g[1]}"
    screen_settled; screenshot "$XS_SCREENS/i3-time-dialog.png"
    for v in 0 0 1; do xdotool type "$v"; xdotool key Return; done
    xdotool key Return
    check "the dialog closes on OK" wait_until 5 eval '! xwininfo -id '"$dialog"' | grep -q IsViewable'
    check "within 3 seconds the alert is at the centre, expanded" wait_geometry "$wid" "$CENTRE" 3
    screen_settled; screenshot "$XS_SCREENS/i3-alert.png"
    pointer_to 512 282
    check "a move over the note clears the alert, home and collapsed" wait_geometry "$wid" "$TAB_GEOMETRY"
fi
check "program still runs" app_running
app_stop
