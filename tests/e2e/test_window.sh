#!/usr/bin/env bash
# The collapsed tab as it comes up: place, shape, translucency, stacking, no
# frame, its colours on screen; and the drag bar that puts a frame on and off.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "note window appears" note_start 'hello memo\nsecond line\n'
wid=$NOTE_WID

# ---- window properties after start
check_eq "tab sits at the top-right edge, 100x50" "$TAB_GEOMETRY" "$(win_geometry "$wid")"
check "tab is a rounded rectangle" rounded "$wid"
check_eq "tab is translucent (175/255)" "$TAB_OPACITY" "$(win_opacity "$wid")"
check "tab stays above other windows" has_state "$wid" _NET_WM_STATE_ABOVE
check "tab has no frame" frameless "$wid"

# ---- on screen, without and with a compositor
read -r sx sy <<<"$TAB_SURFACE"
screen_settled
shot=$XS_SCREENS/tab-plain.png
screenshot "$shot"
check_rgb "without a compositor the tab surface is plain sky blue" "$SKY_BLUE" \
    "$(pixel $((1180 + sx)) $((25 + sy)) "$shot")"
check "the tab's corner pixel (1180,25) is not sky blue" \
    eval '! rgb_near "$SKY_BLUE" "$(pixel 1180 25 "$shot")" 20'

require "compositor starts" compositor_start
root=$(pixel 640 4)    # what the compositor shows where there is no window
expect=$(blend "$SKY_BLUE" "$root" 175)
wait_until 5 eval 'rgb_near "$expect" "$(pixel $((1180 + sx)) $((25 + sy)))" 4'
shot=$XS_SCREENS/tab-composited.png
screenshot "$shot"
check_rgb "composited, the surface is sky blue at 175/255 over the root ($root)" "$expect" \
    "$(pixel $((1180 + sx)) $((25 + sy)) "$shot")" 4
check_rgb "composited, the cut corner shows the root" "$root" "$(pixel 1180 25 "$shot")" 4
compositor_stop

# ---- the drag bar toggles the frame; the window's outer rectangle stays
# A window's size and place are its outer rectangle, frame included: the
# frame takes its room from the client area. Each row is one step of the
# cycle and the outer rectangle it must reach; positions are in the client
# area, which the frame moves.
read -r dx dy <<<"$DRAG_BAR"
framed() { ! frameless "$1"; }
steps=(
    "expand      hover 10 30  $NOTE_GEOMETRY frameless"
    "frame-on    click $dx $dy $NOTE_GEOMETRY framed"
    "collapse    hover 2 100  $TAB_GEOMETRY framed"
    "expand      hover 10 20  $NOTE_GEOMETRY framed"
    "frame-off   click $dx $dy $NOTE_GEOMETRY frameless"
    "collapse    hover 2 100  $TAB_GEOMETRY frameless"
)
for row in "${steps[@]}"; do
    read -r name how x y ol ot ow oh frame <<<"$row"
    want="$ol $ot $ow $oh"
    g=($(win_geometry "$wid"))
    if [[ $how == click ]]; then click_in "$wid" "$x" "$y"; else pointer_to $(( g[0] + x )) $(( g[1] + y )); fi
    wait_until 5 "$frame" "$wid" && wait_outer "$wid" "$want"
    check "cycle $name: $frame (extents $(frame_extents "$wid"))" "$frame" "$wid"
    check_eq "cycle $name: outer rectangle" "$want" "$(win_outer "$wid")"
    read -r el er et eb <<<"$(frame_extents "$wid" | sed 's/^none$/0 0 0 0/')"
    check_eq "cycle $name: the client area is what the frame leaves of it" \
        "$(( ol + el )) $(( ot + et )) $(( ow - el - er )) $(( oh - et - eb ))" "$(win_geometry "$wid")"
    screen_settled
    screenshot "$XS_SCREENS/cycle-$name-$frame.png"
done
# Taking the frame away must give back the tab as it was.
check "after the frame is gone the tab is rounded again" rounded "$wid"
check_eq "after the frame is gone the tab is translucent again" "$TAB_OPACITY" "$(win_opacity "$wid")"
check "after the frame is gone the tab still stays above" has_state "$wid" _NET_WM_STATE_ABOVE
# ---- the frame's buttons: the note's border icons are empty
# The window manager is told the frame offers moving and resizing alone
# (_MOTIF_WM_HINTS: functions move and resize). openbox draws its buttons
# whatever a window says; its maximise then gives the note back at once.
pointer_to $(( 1180 + sx )) $(( 25 + sy ))
wait_geometry "$wid" "$NOTE_GEOMETRY"
click_in "$wid" "$dx" "$dy"
wait_until 5 framed "$wid" && wait_outer "$wid" "$NOTE_GEOMETRY"
read -r mflags mfunctions _ <<<"$(_xs_prop "$wid" _MOTIF_WM_HINTS | tr -d ,)"
check "framed: the window manager is told the frame may move and resize it, nothing more" \
    eval '(( (mflags & 1) && mfunctions == 6 ))'
"$XS_HELPER" maximize "$wid"
maximized() { has_state "$wid" _NET_WM_STATE_MAXIMIZED_VERT || has_state "$wid" _NET_WM_STATE_MAXIMIZED_HORZ; }
check "framed: a maximise by the window manager is undone" wait_until 5 eval '! maximized && outer_is "$wid" "$NOTE_GEOMETRY"'
check_eq "framed: the note keeps its outer rectangle" "$NOTE_GEOMETRY" "$(win_outer "$wid")"
g=($(win_geometry "$wid"))
pointer_to $(( g[0] + 2 )) $(( g[1] + 100 ))
check "framed: the margin then folds it back to the tab at the edge" wait_outer "$wid" "$TAB_GEOMETRY"
click_in "$wid" "$dx" "$dy"
check "the frame goes again" wait_until 5 frameless "$wid"
check "program still runs" app_running
