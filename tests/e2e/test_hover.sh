#!/usr/bin/env bash
# Hovering: the mouse on the tab opens the whole note, opaque; the mouse on
# the note's margin folds it back into the tab.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "note window appears" note_start 'hello memo\nsecond line\n'
wid=$NOTE_WID
opaque() { [[ $(win_opacity "$1") =~ ^(none|0xffffffff)$ ]]; }

# Each row: where the mouse enters the tab, then where it leaves on the margin.
rows=(
    "1270 45 1100 458 right-surface-leave-by-the-bottom"
    "1190 55 1007 300 tab-surface"
)
for row in "${rows[@]}"; do
    read -r ex ey mx my name <<<"$row"
    pointer_to $NEUTRAL
    wait_geometry "$wid" "$TAB_GEOMETRY"
    pointer_to "$ex" "$ey"
    if ! wait_geometry "$wid" "$NOTE_GEOMETRY"; then
        fail "mouse at $ex,$ey ($name) expands the note" \
            "expected '$NOTE_GEOMETRY', got '$(win_geometry "$wid")'"
        continue
    fi
    pass "mouse at $ex,$ey ($name) expands the note to $NOTE_GEOMETRY"
    check "expanded note is opaque (opacity $(win_opacity "$wid"))" opaque "$wid"
    check "expanded note is rounded" rounded "$wid"
    check "expanded note has no frame" frameless "$wid"
    screen_settled
    screenshot "$XS_SCREENS/note-expanded-$name.png"

    pointer_to "$mx" "$my"
    wait_geometry "$wid" "$TAB_GEOMETRY"
    check_eq "mouse on the margin at $mx,$my collapses it ($name)" "$TAB_GEOMETRY" "$(win_geometry "$wid")"
    check_eq "collapsed tab is translucent again ($name)" "$TAB_OPACITY" "$(win_opacity "$wid")"
    check "collapsed tab is rounded again ($name)" rounded "$wid"
    screen_settled
    screenshot "$XS_SCREENS/note-collapsed-$name.png"
done
check "program still runs" app_running
app_stop

# Right after start, the first hover must open the note in place too; it is a
# race, so it takes several fresh starts to show.
read -r sx sy <<<"$TAB_SURFACE"
misplaced=()
for start in 1 2 3 4 5 6 7 8; do
    note_start 'x\n' || { misplaced+=("start $start: no window"); continue; }
    pointer_to $((1180 + sx)) $((25 + sy))
    wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY" 3 || misplaced+=("start $start: $(win_geometry "$NOTE_WID")")
    app_stop
done
check_eq "first hover after a fresh start opens the note at $NOTE_GEOMETRY (8 starts)" "" "${misplaced[*]-}"
