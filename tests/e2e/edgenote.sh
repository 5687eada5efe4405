# shellcheck shell=bash
# What the end-to-end scripts share about the program: where it is, the
# places and colours of the note on a 1280x800 screen, and how to start it
# with a prepared Note.txt.
source "$(dirname "${BASH_SOURCE[0]}")/xsession.sh"

EDGENOTE=${EDGENOTE:-$XS_BUILD/edgenote}

TAB_GEOMETRY="1180 25 100 50"       # collapsed at the top-right edge
NOTE_GEOMETRY="1005 25 275 435"     # expanded
TAB_OPACITY=0xafafafaf              # 175/255
SKY_BLUE="166 202 240"
TAB_SURFACE="10 30"                 # form surface below the buttons, window coordinates
DRAG_BAR="40 8"                     # "↑拖曳請按此"
NEUTRAL="600 600"                   # a screen spot far from the note

# note_launch [BYTES]: start the program in a fresh working directory, with a
# Note.txt holding BYTES (printf %b escapes) if given. Sets NOTE_DIR.
note_launch() {
    NOTE_DIR=$(app_workdir)
    (( $# )) && printf '%b' "$1" >"$NOTE_DIR/Note.txt"
    pointer_to $NEUTRAL
    app_start "$NOTE_DIR" "$EDGENOTE"
}

# note_window: wait for the note (not a message box) and set NOTE_WID.
note_window() {
    NOTE_WID=$(find_window "$APP_PID" 15 '!DIALOG')
    [[ -n $NOTE_WID ]]
}

# dialog_window [TIMEOUT_S]: wait for the time dialog (the program's other
# ordinary window, not the note and not a message box) and print it.
dialog_window() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "${1:-10}") )) w
    while :; do
        for w in $(_xs_managed_windows "$APP_PID"); do
            [[ $w != "$NOTE_WID" && $(win_type "$w") != DIALOG ]] && { echo "$w"; return 0; }
        done
        (( $(_xs_now_us) >= deadline )) && return 1
        sleep 0.05
    done
}

# open_time_dialog_by_keys: on the open note under the pointer, the right
# button's menu, then "時間提示1" > "自訂" by keys; sets DIALOG to the time
# dialog. Enter is held as a person holds it: its release comes once the
# dialog is up.
open_time_dialog_by_keys() {
    DIALOG=
    xdotool click 3
    wait_until 5 popup_open "$APP_PID" || { echo "the menu does not open"; return 1; }
    # "時間提示1" opens its submenu; "自訂" is its fifth item.
    xdotool key Down Right Down Down Down Down keydown Return
    DIALOG=$(dialog_window 10)
    xdotool keyup Return
    [[ -n $DIALOG ]] || { echo "no time dialog"; return 1; }
}

# note_start [BYTES]: note_launch, then note_window.
note_start() { note_launch "$@" && note_window; }


# wait_geometry WID GEOMETRY [TIMEOUT_S]
wait_geometry() { wait_until "${3:-5}" geometry_is "$1" "$2"; }
# wait_outer WID GEOMETRY [TIMEOUT_S]: the same for the outer rectangle, frame included.
wait_outer() { wait_until "${3:-5}" outer_is "$1" "$2"; }

MENU_ITEMS=4 SUBMENU_ITEMS=5       # "時間提示1", "時間提示2", "增加時間提示", "離開"; five delays each
CUSTOM_ITEM=4                       # "自訂", the last of a submenu

# menu_item_at "LEFT TOP WIDTH HEIGHT" COUNT INDEX: the middle of a menu's
# item; the items share the menu's height evenly.
menu_item_at() {
    local g=($1)
    echo "$(( g[0] + g[2] / 2 )) $(( g[1] + g[3] * (2 * $3 + 1) / (2 * $2) ))"
}

# choose_custom_with_mouse: in the note's open menu, hover "時間提示1" and click "自訂".
choose_custom_with_mouse() {
    local top sub
    top=$(popup_geometries "$APP_PID" | head -1)
    [[ -n $top ]] || { echo "no menu open"; return 1; }
    pointer_to $(menu_item_at "$top" $MENU_ITEMS 0)
    wait_until 5 eval '[[ $(popup_geometries "$APP_PID" | wc -l) -ge 2 ]]' || { echo "no submenu"; return 1; }
    sub=$(popup_geometries "$APP_PID" | grep -vx "$top" | head -1)
    pointer_to $(menu_item_at "$sub" $SUBMENU_ITEMS $CUSTOM_ITEM)
    xdotool click 1
}

# rounded WID: the shape cuts every corner of the window and keeps its middle.
rounded() {
    local g=($(win_geometry "$1")) c
    local w=${g[2]} h=${g[3]}
    for c in "0 0" "$((w - 1)) 0" "0 $((h - 1))" "$((w - 1)) $((h - 1))"; do
        shape_covers "$1" $c && { echo "corner $c of ${w}x$h is inside the shape"; return 1; }
    done
    shape_covers "$1" $((w / 2)) $((h / 2)) || { echo "the middle is outside the shape"; return 1; }
}

require "the program is built ($EDGENOTE)" test -x "$EDGENOTE"
# XS_NO_XSESSION=1: the script brings a display of its own.
[[ ${XS_NO_XSESSION-} == 1 ]] || xsession_ensure || exit 1
