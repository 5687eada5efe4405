#!/usr/bin/env bash
# GNOME's window manager, mutter, compositing on X11 (as GNOME Shell draws
# an X11 session): the tab, the hover, the alert, the time dialog and the
# drag bar's frame, read back from the composited screen as well as from X.
# A compositor that takes a window's shape before its size draws only the
# part of the window the shape had: the pixels show it.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "mutter manages the display" test "${XS_WM-}" = mutter
require "mutter composites it" _xs_owned _NET_WM_CM_S0

CENTRE="502 182 275 435"          # (1280 - 275) / 2, (800 - 435) / 2
DIALOG_OUTER="508 322 263 156"    # (1280 - 263) / 2, (800 - 156) / 2
read -r sx sy <<<"$TAB_SURFACE"

# The note's own surface (sky blue, not a button, not the memo's text) at
# these points of a 275 x 435 note: its margins left, right and below the
# memo, and below the save button.
NOTE_SPOTS=(10,200 265,300 137,420 100,30)
# note_drawn SHOT "LEFT TOP": every such spot is the note's sky blue.
note_drawn() {
    local at=($2) p x y bad=()
    for p in "${NOTE_SPOTS[@]}"; do
        x=$(( at[0] + ${p%,*} )) y=$(( at[1] + ${p#*,} ))
        rgb_near "$SKY_BLUE" "$(pixel "$x" "$y" "$1")" 6 || bad+=("$x,$y: $(pixel "$x" "$y" "$1")")
    done
    (( ${#bad[@]} == 0 )) || { echo "not the note's colour at ${bad[*]}"; return 1; }
}
# shows_desktop SHOT X Y: the point shows the desktop as it was before the note.
shows_desktop() { rgb_near "$(pixel "$2" "$3" "$DESKTOP")" "$(pixel "$2" "$3" "$1")" 4; }
shot() { screen_settled; screenshot "$XS_SCREENS/mutter-$1.png"; echo "$XS_SCREENS/mutter-$1.png"; }

# The desktop without the note, to blend the translucent tab over.
screen_settled
DESKTOP=$XS_TEST_TMP/desktop.png
screenshot "$DESKTOP"

require "note window appears" note_start 'remind me\n'
wid=$NOTE_WID
check "the tab is at the top-right edge, 100x50" wait_geometry "$wid" "$TAB_GEOMETRY"
check "the tab has no frame" frameless "$wid"
tab_x=$((1180 + sx)) tab_y=$((25 + sy))
expect=$(blend "$SKY_BLUE" "$(pixel $tab_x $tab_y "$DESKTOP")" 175)
wait_until 5 eval 'rgb_near "$expect" "$(pixel $tab_x $tab_y)" 4'
s=$(shot tab)
check_rgb "the tab is drawn sky blue at 175/255 over the desktop" "$expect" "$(pixel $tab_x $tab_y "$s")" 4
check "the tab's cut corner shows the desktop" shows_desktop "$s" 1180 25

# Each hover, drawn whole; each collapse, the tab again.
for round in 1 2 3; do
    pointer_to $tab_x $tab_y
    wait_geometry "$wid" "$NOTE_GEOMETRY" || { fail "hover $round: the note expands" "at $(win_geometry "$wid")"; break; }
    wait_until 5 note_drawn "$(shot x)" "1005 25"
    s=$(shot "expanded-$round")
    check "hover $round: the expanded note is drawn whole, opaque (X: $(win_geometry "$wid"))" note_drawn "$s" "1005 25"
    pointer_to 1100 458   # its bottom margin
    check "hover $round: the margin folds it back" wait_geometry "$wid" "$TAB_GEOMETRY"
    wait_until 5 shows_desktop "$(shot x)" 1015 225
    s=$(shot "collapsed-$round")
    check "hover $round: where the note was, the desktop shows again" shows_desktop "$s" 1015 225
    check_rgb "hover $round: the tab is translucent again" "$expect" "$(pixel $tab_x $tab_y "$s")" 4
done

# The alert: the time dialog, then the note at the centre, drawn whole.
pointer_to $tab_x $tab_y
wait_geometry "$wid" "$NOTE_GEOMETRY"
if check "the menu opens the time dialog" open_time_dialog_by_keys; then
    dialog=$DIALOG
    check "the time dialog is centred by its outer rectangle" wait_outer "$dialog" "$DIALOG_OUTER"
    shot time-dialog >/dev/null
    for v in 0 0 1; do xdotool type "$v"; xdotool key Return; done
    xdotool key Return
    check "the dialog closes on OK" wait_until 5 eval '! xwininfo -id '"$dialog"' | grep -q IsViewable'
    check "within 3 seconds the note is centred, expanded" wait_geometry "$wid" "$CENTRE" 3
    wait_until 5 note_drawn "$(shot x)" "502 182"
    s=$(shot alert)
    check "the alert is drawn whole at the centre" note_drawn "$s" "502 182"
    check "the tab's place shows the desktop" shows_desktop "$s" $tab_x $tab_y
    pointer_to 512 282
    check "a move over the note clears the alert, home and collapsed" wait_geometry "$wid" "$TAB_GEOMETRY"
fi

# The drag bar's frame: mutter offers no buttons the note's border icons do
# not have, and draws the framed note whole.
pointer_to $tab_x $tab_y
wait_geometry "$wid" "$NOTE_GEOMETRY"
read -r dx dy <<<"$DRAG_BAR"
click_in "$wid" "$dx" "$dy"
check "the drag bar puts a frame on" wait_until 5 eval '! frameless "$wid"'
check "framed, the outer rectangle stays" wait_outer "$wid" "$NOTE_GEOMETRY"
actions=$(_xs_prop "$wid" _NET_WM_ALLOWED_ACTIONS)
for a in CLOSE MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
    check "framed: mutter does not offer $a" eval '[[ " ${actions//,/} " != *" _NET_WM_ACTION_$a "* ]]'
done
check "framed: it may move and resize it" eval '[[ $actions == *_NET_WM_ACTION_MOVE* && $actions == *_NET_WM_ACTION_RESIZE* ]]'
read -r el er et eb <<<"$(frame_extents "$wid" | sed 's/^none$/0 0 0 0/')"
s=$(shot framed)
# The title bar's right end, where buttons would be, mirrors its left end
# (the caption is centred): no buttons there.
ends_alike() {
    local w=60 h=$(( et - 8 )) top=$(( 25 + 4 ))
    "$XS_CONVERT" "$1" -crop "${w}x${h}+$(( 1005 + 2 ))+$top" +repage "$XS_TEST_TMP/left.png" &&
        "$XS_CONVERT" "$1" -crop "${w}x${h}+$(( 1280 - 2 - w ))+$top" +repage -flop "$XS_TEST_TMP/right.png" &&
        [[ $(compare -metric AE -fuzz 8% "$XS_TEST_TMP/left.png" "$XS_TEST_TMP/right.png" null: 2>&1) == 0 ]]
}
check "framed: the title bar shows no buttons" ends_alike "$s"
check "framed: the client is drawn whole, to the bottom of the outer rectangle" \
    eval 'rgb_near "$SKY_BLUE" "$(pixel 1142 455 "$s")" 6 && rgb_near "$SKY_BLUE" "$(pixel 1010 300 "$s")" 6'
# Only the window's shadow below it, not the rest of an old shape.
check "framed: nothing of the window is drawn below it" \
    eval '! rgb_near "0 0 0" "$(pixel 1142 465 "$s")" 10 && ! rgb_near "$SKY_BLUE" "$(pixel 1142 480 "$s")" 40'
click_in "$wid" "$dx" "$dy"
check "the frame goes again" wait_until 5 eval '[[ $(_xs_prop "$wid" _MOTIF_WM_HINTS) == "0x2, 0x1, 0x0, 0x0, 0x0" ]]'
check "unframed, the client is the outer rectangle" wait_geometry "$wid" "$NOTE_GEOMETRY"
shot unframed >/dev/null
check "program still runs" app_running
app_stop
