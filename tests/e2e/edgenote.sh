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

# note_start [BYTES]: note_launch, then note_window.
note_start() { note_launch "$@" && note_window; }


# wait_geometry WID GEOMETRY [TIMEOUT_S]
wait_geometry() { wait_until "${3:-5}" geometry_is "$1" "$2"; }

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
