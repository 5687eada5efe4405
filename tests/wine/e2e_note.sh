#!/usr/bin/env bash
# edgenote.exe end to end under Wine: the real program on the session's
# desktop (Xvfb, openbox, tint2), driven from outside with xdotool and read
# back from X. Run by CTest inside session.sh, at the session's DPI (96, or
# 144 for win32.e2e.note_dpi144: every size and place is then 1.5 times the
# program's own numbers); alone, it starts a session itself.
#
# What Wine shows differently from Windows, and how this script reads it:
# - The tab (WS_POPUP) is override-redirect: no _NET_WM_STATE, so being on
#   top shows in the pixels over a window mapped later, and the missing
#   taskbar button in the absence of a managed window of the program.
# - CreateRoundRectRgn leaves out the last column and row, in Wine as in
#   Windows: the X shape of the 100 x 50 tab is 99 x 49.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ -n ${EDGENOTE_WINE_SESSION-} ]] || exec bash "$here/session.sh" bash "$0" "$@"
source "$here/../e2e/xsession.sh"
source "$here/wine.sh"
source "$EDGENOTE_WINE_SESSION/wine.env"
xsession_ensure || exit 1

EDGENOTE_EXE=${EDGENOTE_EXE:-$XS_BUILD/edgenote.exe}
dpi=$EDGENOTE_WINE_DPI
SKY_BLUE="166 202 240"
require "edgenote.exe is built ($EDGENOTE_EXE)" test -f "$EDGENOTE_EXE"

# The program's 96-dpi numbers in the pixels of this session, rounded as MulDiv rounds.
px() { echo $(( ($1 * dpi + 48) / 96 )); }
screen_w=$(( (XS_WIDTH * 96 + dpi / 2) / dpi )) screen_h=$(( (XS_HEIGHT * 96 + dpi / 2) / dpi ))
at() { echo "$(px "$1") $(px "$2") $(px "$3") $(px "$4")"; }   # L T W H -> pixels
home=$(at $((screen_w - 100)) 25 100 50)
open_=$(at $((screen_w - 275)) 25 275 435)
centre=$(at $(( (screen_w - 275) / 2 )) $(( (screen_h - 435) / 2 )) 275 435)
measured() { xs_log "measured ($dpi dpi): $*"; }

rounded() {   # WID: every corner outside the shape, the middle and the edges' middles inside
    local g=($(win_geometry "$1")) c
    for c in "0 0" "$((g[2] - 1)) 0" "0 $((g[3] - 1))" "$((g[2] - 1)) $((g[3] - 1))"; do
        shape_covers "$1" $c && { echo "corner $c is inside the shape"; return 1; }
    done
    for c in "$((g[2] / 2)) $((g[3] / 2))" "$((g[2] / 2)) 0" "0 $((g[3] / 2))"; do
        shape_covers "$1" $c || { echo "$c is outside the shape"; return 1; }
    done
}

# An override-redirect window has no taskbar entry and no state; a managed
# one (Wine manages a popup once it was activated) says so in _NET_WM_STATE.
unmanaged() { xwininfo -id "$1" | grep -q 'Override Redirect State: yes'; }
off_taskbar() { unmanaged "$1" || has_state "$1" _NET_WM_STATE_SKIP_TASKBAR; }
on_top() { unmanaged "$1" || has_state "$1" _NET_WM_STATE_ABOVE; }

# The new override-redirect popup since BEFORE (a menu), as 0x...
new_popup() { comm -13 <(echo "$1") <(popups) | head -n1; }
has_new_popup() { [[ -n $(new_popup "$1") ]]; }
# A menu's item N (from 1) of COUNT, clicked in its middle.
click_item() {
    local g=($(win_geometry "$1"))
    click_at $((g[0] + g[2] / 2)) $((g[1] + (2 * $2 - 1) * g[3] / (2 * $3))) 1
}

# ---- start: the tab at its place, its shape, opacity and colour
dir=$(app_workdir)
printf 'first line\r\n' >"$dir/Note.txt"
pointer_to 10 10
t0=$(_xs_now_us)
wine_app_start "$dir" "$EDGENOTE_EXE"
note_pid=$APP_PID
wid=$(wine_window Form1 20)
require "the tab is mapped" test -n "$wid"
measured "start to mapped tab $(( ($(_xs_now_us) - t0) / 1000 )) ms"
wait_until 5 geometry_is "$wid" "$home"
check_eq "the tab's place and size" "$home" "$(win_geometry "$wid")"
check "no frame" frameless "$wid"
check "no taskbar button" off_taskbar "$wid"
check "always on top" on_top "$wid"
measured "X: override-redirect $(xwininfo -id "$wid" | awk '/Override Redirect/ {print $NF}'), _NET_WM_STATE '$(win_state "$wid")'"
check_eq "opacity is alpha 175" 0xafafafaf "$(win_opacity "$wid")"
check "the shape cuts the corners and keeps the middle" rounded "$wid"
measured "shape extents $(xwininfo -shape -id "$wid" | awk '/Window shape extents:/ {print $NF}')"
read -r hx hy hw hh <<<"$home"
spot_x=$((hx + $(px 8))) spot_y=$((hy + $(px 30)))   # the note's own surface, beside the buttons
check_rgb "the tab is sky blue" "$SKY_BLUE" "$(pixel "$spot_x" "$spot_y")"

# ---- always on top: a window mapped later over it stays below
app_start "$(app_workdir)" xmessage -name note_over -geometry 400x200+$((XS_WIDTH - 400))+0 over
over_pid=$APP_PID
check "a window is mapped over the tab" wait_until 10 _xs_viewable_class note_over
check_rgb "the tab stays on top of it" "$SKY_BLUE" "$(pixel "$spot_x" "$spot_y")"
screenshot "$XS_SCREENS/wine-note-$dpi.png"
APP_PID=$over_pid app_stop
APP_PID=$note_pid

# ---- the tray icon and its menu
tray=$(tray_icon_geometry "" 10)
check "the tray icon is docked" test -n "$tray"
read -r tx ty tw th <<<"${tray:-0 0 0 0}"
before=$(popups)
click_at $((tx + tw / 2)) $((ty + th / 2)) 3
check "a right click on it opens the menu" wait_until 10 has_new_popup "$before"
menu=$(new_popup "$before")
if [[ -n $menu ]]; then
    measured "tray menu at $(win_geometry "$menu")"
    screenshot "$XS_SCREENS/wine-note-traymenu-$dpi.png"
    xdotool key Escape
    pointer_to 10 10
    click_at 10 10 1   # a click elsewhere closes it too
    check "the tray menu closes" wait_until 5 eval '[[ -z $(new_popup "$before") ]]'
fi

# ---- hover: the tab grows to the full note under the pointer. Wine may
# still be ending the menu's loop when its window is gone, and a motion then
# goes to the menu's owner; a hand never stops at one motion, so a second one
# a pixel on is allowed, and said.
pointer_to "$spot_x" "$spot_y"
if ! wait_until 2 geometry_is "$wid" "$open_"; then
    measured "the first motion onto the tab did not reach it; moved a pixel on"
    pointer_to $((spot_x + 1)) "$spot_y"
fi
check "the pointer on the tab opens the note" wait_until 5 geometry_is "$wid" "$open_"
check_eq "the open note is opaque" none "$(win_opacity "$wid")"

# ---- a custom one-second reminder through the dialog
read -r ox oy ow oh <<<"$open_"
before=$(popups)
click_at $((ox + $(px 8))) $((oy + $(px 30))) 3
check "a right click on the note opens its menu" wait_until 5 has_new_popup "$before"
menu=$(new_popup "$before")
if [[ -n $menu ]]; then
    before_sub=$(popups)
    click_item "$menu" 1 4   # 時間提示1
    wait_until 5 has_new_popup "$before_sub"
    sub=$(new_popup "$before_sub")
    check "its first item opens the preset menu" test -n "$sub"
    [[ -n $sub ]] && click_item "$sub" 5 5   # 自訂
fi
dialog=$(wine_window Form2 10)
check "自訂 opens the time dialog" test -n "$dialog"
if [[ -n $dialog ]]; then
    check "it has a frame" eval '! frameless '"$dialog"
    check "it has no taskbar button" off_taskbar "$dialog"
    check "it stays above the note it blocks" on_top "$dialog"
    screenshot "$XS_SCREENS/wine-note-dialog-$dpi.png"
    # Enter moves from field to field and presses OK; the fields start empty.
    xdotool type --delay 30 0 && xdotool key Return
    xdotool type --delay 30 0 && xdotool key Return
    xdotool type --delay 30 1 && xdotool key Return
    t_ok=$(_xs_now_us)
    xdotool key Return
    check "OK closes the dialog" wait_until 5 eval '! xwininfo -id '"$dialog"' 2>/dev/null | grep -q IsViewable'
    pointer_to 10 10   # off the note, so that no move clears the alert
    check "one second later the note springs to the centre" wait_until 10 geometry_is "$wid" "$centre"
    measured "OK to the alert $(( ($(_xs_now_us) - t_ok) / 1000 )) ms"
    check_eq "the alert is opaque" none "$(win_opacity "$wid")"
    screenshot "$XS_SCREENS/wine-note-alert-$dpi.png"
fi

# ---- 離開 saves and ends with status 0
read -r cx cy cw ch <<<"$centre"
pointer_to $((cx + $(px 8))) $((cy + $(px 100)))   # clears the alert: the tab at home
wait_until 5 geometry_is "$wid" "$home"
pointer_to "$spot_x" "$spot_y"
wait_until 5 geometry_is "$wid" "$open_"
click_at $((ox + $(px 100))) $((oy + $(px 200))) 1   # into the memo
xdotool type --delay 30 'typed '
before=$(popups)
click_at $((ox + $(px 8))) $((oy + $(px 30))) 3
wait_until 5 has_new_popup "$before"
menu=$(new_popup "$before")
[[ -n $menu ]] && click_item "$menu" 4 4   # 離開
check "離開 ends the program" app_wait_exit 10
check_eq "with status 0" 0 "${APP_STATUS:-none}"
check_eq "the note is saved, its CRLF kept" "$(printf 'first linetyped \r\n' | od -c)" "$(od -c <"$dir/Note.txt")"
check "its tray icon goes with it" wait_until 5 eval '! _xs_tray_icon'

# ---- a read-only Note.txt is refused, and the note stays open
dir=$(app_workdir)
printf 'kept\r\n' >"$dir/Note.txt"
chmod a-w "$dir/Note.txt"   # the read-only attribute, as Wine shows it
t0=$(_xs_now_us)
wine_app_start "$dir" "$EDGENOTE_EXE"
note_pid=$APP_PID
wid=$(wine_window Form1 20)
require "the note starts again" test -n "$wid"
measured "start to mapped tab, Wine's own processes already up: $(( ($(_xs_now_us) - t0) / 1000 )) ms"
wait_until 5 geometry_is "$wid" "$home"
pointer_to "$spot_x" "$spot_y"
wait_until 5 geometry_is "$wid" "$open_"
click_at $((ox + $(px 100))) $((oy + $(px 200))) 1
xdotool type --delay 30 'more '
click_at $((ox + $(px 265))) $((oy + $(px 8))) 1   # "X"
box=$(wine_window edgenote 10)
check "closing it reports the refusal in a box of the program's" test -n "$box"
[[ -n $box ]] && check "the box has no taskbar button" off_taskbar "$box"
screenshot "$XS_SCREENS/wine-note-readonly-$dpi.png"
check "the note stays open" app_running "$note_pid"
check_eq "Note.txt keeps its bytes" "$(printf 'kept\r\n' | od -c)" "$(od -c <"$dir/Note.txt")"
app_stop

# ---- the session's end closes the note as "X" does: what was typed is saved
dir=$(app_workdir)
printf 'kept\r\n' >"$dir/Note.txt"
wine_app_start "$dir" "$EDGENOTE_EXE"
note_pid=$APP_PID
wid=$(wine_window Form1 20)
require "the note starts once more" test -n "$wid"
wait_until 5 geometry_is "$wid" "$home"
pointer_to "$spot_x" "$spot_y"
wait_until 5 geometry_is "$wid" "$open_"
click_at $((ox + $(px 100))) $((oy + $(px 200))) 1
xdotool type --delay 30 'late '
pointer_to 10 10

# A second note in the same folder says so and ends, leaving Note.txt alone.
wine_app_start "$dir" "$EDGENOTE_EXE"
second_pid=$APP_PID
box=$(wine_window edgenote 20)
check "a second note in the folder says another one runs there" test -n "$box"
if [[ -n $box ]]; then
    screenshot "$XS_SCREENS/wine-note-second-$dpi.png"
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || click_in "$box" 10 10
fi
APP_PID=$second_pid
check "and ends" app_wait_exit 10
APP_PID=$note_pid
check "the first note runs on" app_running "$note_pid"

wine_run "$EDGENOTE_WINE_SESSION/endsession.log" wineboot --end-session
check "logging off ends the program" app_wait_exit 10
check_eq "with status 0" 0 "${APP_STATUS:-none}"
check_eq "what was typed is saved" "$(printf 'keptlate \r\n' | od -c)" "$(od -c <"$dir/Note.txt")"
