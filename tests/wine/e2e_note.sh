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

# ---- the keyboard alone, as a person without a mouse: the note's menu,
# 自訂 chosen with the keys, OK on empty fields, the refusal answered with
# Enter, then a two-second delay typed in. The dialog has the keyboard each
# time it opens; the refusal is the dialog's own box, above it, with the
# keyboard, and the dialog has it back once the box is answered. Who has the
# keyboard is read as Windows has it (the foreground window and its focused
# control); what X shows as active is logged beside it.
read -r cx cy cw ch <<<"$centre"
keyboard_at() { [[ $(tool keyboard) == "$1" ]]; }
x_active() { printf '0x%x\n' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')"; }
transient_for() { printf '0x%x\n' "$(xprop -id "$1" WM_TRANSIENT_FOR | awk '{print $NF}')"; }
# The texts of the dialog's three fields, in the order they were made:
# hours, seconds, minutes.
fields() { tool texts Form2 | awk -F'\t' '$2 == "Edit" {printf "[%s]", $3}'; }
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
open_dialog_by_keys() {   # KEYS...: the note's menu opened, an item chosen with the keys
    local before
    pointer_to "$spot_x" "$spot_y"
    # As after the tray menu: a motion right after a modal loop ended may
    # go to the window that ran it; a hand moves on.
    wait_until 2 geometry_is "$wid" "$open_" || pointer_to $((spot_x + 1)) "$spot_y"
    wait_until 5 geometry_is "$wid" "$open_" || { xs_log "the note does not open: $(win_geometry "$wid"), the keyboard: $(tool keyboard | tr "\t" " ")"; return 1; }
    before=$(popups)
    click_at $((ox + $(px 8))) $((oy + $(px 30))) 3
    wait_until 5 has_new_popup "$before" || { xs_log "no menu"; return 1; }
    pointer_to $((ox - $(px 40))) $((oy + $(px 300)))   # out of the way, off the note
    xdotool key --delay 60 "$@"
    dialog=$(wine_window Form2 10) || { xs_log "no dialog; the keyboard: $(tool keyboard | tr '\t' ' ')"; return 1; }
}
pointer_to $((cx + $(px 8))) $((cy + $(px 100)))   # clears the alert: the tab at home
wait_until 5 geometry_is "$wid" "$home"
if [[ -z ${WINTOOL-} ]]; then
    skip "the keyboard alone" "WINTOOL is not given"
else
    keyboard_ok=1
    # Three times, as the dialog once came up without the keyboard one time
    # in three: twice 增加時間提示 (closed by its close box, it arms nothing),
    # then 自訂. Each showing gives the keyboard back to where it was the
    # last time: OK, after the reminder above.
    for try in 1 2 3; do
        if (( try < 3 )); then item=增加時間提示 keys=(Down Down Down Return)
        else item=自訂 keys=(Down Right Down Down Down Down Return); fi
        if ! open_dialog_by_keys "${keys[@]}"; then
            fail "try $try: $item chosen with the keys opens the dialog"
            keyboard_ok=0
            break
        fi
        check "try $try ($item): the dialog has the keyboard, on OK where it was" wait_until 5 keyboard_at $'Form2\tButton\t確定' ||
            keyboard_ok=0
        measured "try $try: the keyboard: $(tool keyboard | tr '\t' ' '); X's active window $(x_active), the dialog $dialog"
        (( try == 3 )) && break
        # Its close box, from the keyboard: the keys reach the dialog.
        xdotool key alt+F4
        check "try $try: Alt+F4 closes it" wait_until 5 gone "$dialog"
        check "try $try: and only it" app_running "$note_pid"
        pointer_to 10 10
    done
    if (( keyboard_ok )); then
        # From OK, Tab goes to 清除: Space on it empties the fields. Then Tab
        # goes round to the hours field, and Enter from field to field to OK.
        xdotool key --delay 80 Tab
        check "Tab goes on to 清除" wait_until 5 keyboard_at $'Form2\tButton\t清除'
        xdotool key space
        check_eq "Space on it empties the fields" "[][][]" "$(fields)"
        xdotool key Tab
        check "Tab goes round to the hours field" wait_until 5 keyboard_at $'Form2\tEdit\t'
        xdotool key --delay 80 Return Return Return
        check "Enter takes the keyboard from field to field to OK" wait_until 5 keyboard_at $'Form2\tButton\t確定'
        xdotool key Return   # OK on the empty fields
        refusal=$(wine_window 便條 10)
        if check "OK on empty fields is refused in a box" test -n "$refusal"; then
            check_eq "the box is the dialog's (X: transient for it)" "$dialog" "$(transient_for "$refusal")"
            check "it has the keyboard" wait_until 5 keyboard_at $'便條\tButton\t確定'
            measured "refusal: X's active window $(x_active), the box $refusal"
            screenshot "$XS_SCREENS/wine-note-refusal-$dpi.png"
            xdotool key Return
            check "Enter answers it" wait_until 5 gone "$refusal"
            check "the dialog has the keyboard back, on OK" wait_until 5 keyboard_at $'Form2\tButton\t確定'
        fi
        # From OK, Tab goes to 清除, then to the hours field.
        xdotool key --delay 80 Tab Tab
        xdotool type --delay 60 0 && xdotool key Return
        xdotool type --delay 60 0 && xdotool key Return
        xdotool type --delay 60 2 && xdotool key Return
        check_eq "the delay is typed in: 0 hours, 2 seconds, 0 minutes" "[0][2][0]" "$(fields)"
        t_ok=$(_xs_now_us)
        xdotool key Return
        check "Enter on OK closes the dialog" wait_until 5 gone "$dialog"
        pointer_to 10 10
        check "two seconds later the note springs to the centre" wait_until 15 geometry_is "$wid" "$centre"
        waited=$(( ($(_xs_now_us) - t_ok) / 1000 ))
        measured "OK to the alert by the keyboard $waited ms"
        check "not before its two seconds ($waited ms)" test "$waited" -ge 2000
        pointer_to $((cx + $(px 8))) $((cy + $(px 100)))
        wait_until 5 geometry_is "$wid" "$home"
    fi
fi

# ---- 離開 saves and ends with status 0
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
box=$(wine_window 便條 10)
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
box=$(wine_window 便條 20)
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
