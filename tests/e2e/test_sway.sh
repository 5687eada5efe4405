#!/usr/bin/env bash
# sway, a tiling Wayland compositor, with the note on its XWayland: the note
# floats instead of taking a tile, also beside a tiled window, and its hover
# opens and folds it. sway places floating windows itself (at the centre of
# the screen), so the place is sway's; the size is the note's. sway runs
# headless (no GPU, no input devices) and refuses to run as root: as root,
# it and every X client here run as nobody.
set -u -o pipefail
XS_NO_XSESSION=1
source "$(dirname "$0")/edgenote.sh"

require "sway is installed" command -v sway
require "Xwayland is installed" command -v Xwayland
XS_SESSION_DIR=$XS_TEST_TMP
require "the X probe helper builds" _xs_build_helper

SW=$XS_TEST_TMP/sway
mkdir -p "$SW/home" "$SW/runtime"
chmod 0700 "$SW/runtime"
as_user=()
if (( EUID == 0 )); then
    chown -R 65534:65534 "$SW"
    chmod 0755 "$XS_TEST_TMP"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
# Only sway's user may talk to its XWayland: the probes run as that user.
xprop() { "${as_user[@]}" env DISPLAY="$DISPLAY" xprop "$@"; }
xwininfo() { "${as_user[@]}" env DISPLAY="$DISPLAY" xwininfo "$@"; }
xdotool() { "${as_user[@]}" env DISPLAY="$DISPLAY" xdotool "$@"; }
helper=$XS_HELPER
XS_HELPER=$SW/xhelper
printf '#!/bin/sh\nexec %s %q "$@"\n' "${as_user[*]}" "$helper" >"$XS_HELPER"
chmod 0755 "$XS_HELPER"
export XS_HELPER

cat >"$SW/config" <<EOF
xwayland enable
output HEADLESS-1 resolution ${XS_WIDTH}x${XS_HEIGHT} position 0 0
exec sh -c 'echo "\$DISPLAY" > $SW/home/display.tmp && mv $SW/home/display.tmp $SW/home/display'
EOF
chmod 0644 "$SW/config"

sway_up() {
    _xs_start_bg sway "$SW/sway.log" env -i PATH="$PATH" HOME="$SW/home" XDG_RUNTIME_DIR="$SW/runtime" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway -c "$SW/config"
    wait_until 20 test -s "$SW/home/display" || { echo "sway did not start: $(tail -n 5 "$SW/sway.log")"; return 1; }
    DISPLAY=$(cat "$SW/home/display")
    export DISPLAY
    SWAYSOCK=$(ls "$SW"/runtime/sway-ipc.*.sock 2>/dev/null | head -n 1)
    WL_SOCKET=$(cd "$SW/runtime" && ls wayland-* 2>/dev/null | grep -v lock | head -n 1)
    export SWAYSOCK
    [[ -n $DISPLAY && -S $SWAYSOCK && -S $SW/runtime/$WL_SOCKET ]]
}

# sway_con NAME: "floating|tiled WIDTH HEIGHT" of the window of that title, as sway holds it.
sway_con() {
    swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node, floating):
    if node.get("name") == sys.argv[1] and node.get("shell") == "xwayland":
        r = node["rect"]
        print("floating" if floating else "tiled", r["width"], r["height"])
        sys.exit(0)
    for child in node.get("nodes", []): walk(child, floating)
    for child in node.get("floating_nodes", []): walk(child, True)
walk(json.load(sys.stdin), False)
sys.exit(1)' "$1"
}
con_is() { [[ $(sway_con "$1") == "$2" ]]; }

require "sway comes up with XWayland" sway_up
dir=$(app_workdir)
printf 'on sway\n' >"$dir/Note.txt"
(( EUID == 0 )) && chown -R 65534:65534 "$dir"
app_start "$dir" env -i PATH="$PATH" HOME="$SW/home" XDG_RUNTIME_DIR="$SW/runtime" \
    WAYLAND_DISPLAY="$WL_SOCKET" DISPLAY="$DISPLAY" "${as_user[@]}" "$EDGENOTE"
require "the note's window appears on sway's XWayland ($DISPLAY)" note_window
wid=$NOTE_WID
check "the tab floats at its own size, 100x50" wait_until 5 con_is Form1 "floating 100 50"
# The pointer first: sway hands the pointer to the window it shows on top,
# while XTest's pointer goes by XWayland's stacking, where a window opened
# later is above the note.
read -r x y w h <<<"$(win_geometry "$wid")"
read -r sx sy <<<"$TAB_SURFACE"
pointer_to $(( x + sx )) $(( y + sy ))
check "the hover opens the note, 275x435, floating" wait_until 5 con_is Form1 "floating 275 435"
read -r x y w h <<<"$(win_geometry "$wid")"
pointer_to $(( x + 137 )) $(( y + 433 ))
check "its margin folds it back to the tab" wait_until 5 con_is Form1 "floating 100 50"
_xs_start_bg xmessage "$SW/xmessage.log" env DISPLAY="$DISPLAY" "${as_user[@]}" xmessage -name tiled -title tiled 'a tiled window'
check "another window takes the screen as a tile" wait_until 10 eval '[[ $(sway_con tiled) == tiled* ]]'
check "the tab still floats at its own size" con_is Form1 "floating 100 50"
kill -TERM "$APP_PID"
check "SIGTERM ends the note" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
check_eq "the untouched note's file is as it was" 'on sway' "$(cat "$dir/Note.txt")"
app_stop
