#!/usr/bin/env bash
# The tray icon on desktops that show it over D-Bus (KDE Plasma, GNOME with its
# AppIndicator extension): a StatusNotifierItem with its menu as dbusmenu,
# tried against a watcher and host of our own (sni_host.py) on a private
# session bus, with an XEmbed tray (tint2) beside it. The icon is in exactly
# one of the two at any time, and a watcher that comes or goes later is
# followed. Another program flooding the item with calls gets its answers,
# and so do the panels after it.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

PY=/usr/bin/python3   # Debian's, which has python3-dbus
HOST="$PY $XS_E2E_DIR/sni_host.py"
require "python3-dbus and python3-gi are there" $PY -c 'import dbus, dbus.mainloop.glib, gi.repository.GLib'
require "a tray host runs (XEmbed)" _xs_owned _NET_SYSTEM_TRAY_S0

# ---- a private session bus, the watcher and what it shows

source "$XS_E2E_DIR/sessionbus.sh"
bus_start() { session_bus_start "$XS_TEST_TMP/bus"; }

WATCHER_STATE=$XS_TEST_TMP/items
WATCHER_PID=

watcher_start() {
    rm -f "$WATCHER_STATE"
    _xs_start_bg sni-watcher "$XS_TEST_TMP/watcher.log" $HOST watcher "$WATCHER_STATE"
    WATCHER_PID=$XS_LAST_PID
    wait_until 10 test -e "$WATCHER_STATE"
}

watcher_stop() {
    local i
    for i in "${!XS_OWN[@]}"; do
        [[ ${XS_OWN[i]%%:*} == "$WATCHER_PID" ]] && { _xs_kill "${XS_OWN[i]}"; unset 'XS_OWN[i]'; }
    done
    XS_OWN=("${XS_OWN[@]}")
    WATCHER_PID=
}

# The item of the note's process that the watcher holds: "bus path".
_sni_item() { grep -m1 -- "-$APP_PID-" "$WATCHER_STATE" 2>/dev/null; }
registered() { [[ -n $(_sni_item) ]]; }
unregistered() { ! registered; }
in_tray() { _xs_tray_icon "$APP_PID" >/dev/null; }
not_in_tray() { ! in_tray; }

# popup_geometry PID: "left top width height" of the popup of PID on screen.
popup_geometry() {
    local w root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for w in $(xs_search --onlyvisible --pid "$1" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        [[ $(xwininfo -children -id "$w" | awk '/Parent window id:/ {print $4}') == "$root" ]] || continue
        win_geometry "$w"
        return 0
    done
    return 1
}
# _sni_other_window TIMEOUT_S: a managed window of the note's process besides the note.
_sni_other_window() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "$1") )) w
    while :; do
        for w in $(_xs_managed_windows "$APP_PID"); do
            [[ $w != "$NOTE_WID" ]] && { echo "$w"; return 0; }
        done
        (( $(_xs_now_us) >= deadline )) && return 1
        sleep 0.05
    done
}
popup_at() { [[ $(popup_geometry "$1") == "$2 $3 "* ]]; }

MENU='時間提示1 >
  十五分鐘
  三十分鐘
  一小時
  兩小時
  自訂
時間提示2 >
  十五分鐘
  三十分鐘
  一小時
  兩小時
  自訂
增加時間提示
離開'

require "a private session bus comes up" bus_start
require "the watcher and host come up" watcher_start

# ---- a watcher there from the start: the item, its menu, its commands

export QT_LOGGING_RULES=edgenote.tray.debug=true
require "note window appears" note_start 'first line\n'
check "the item registers with the watcher" wait_until 10 registered
read -r bus path <<<"$(_sni_item)"
props=$($HOST props "$bus" "$path" 2>&1)
check_eq "it is the note's own item (at /StatusNotifierItem)" /StatusNotifierItem "${path-}"
for want in "Title=便條" "Status=Active" "ItemIsMenu=false" "IconPixmap=16x16,32x32" "Menu=/MenuBar"; do
    check "property $want" grep -qxF "$want" <<<"$props"
done
# Had the XEmbed icon been made too, it would have docked by now.
check "no XEmbed icon beside it" eval '! wait_until 1 in_tray'
check_eq "the menu reads back over dbusmenu, captions and submenus in order" "$MENU" \
    "$($HOST menu "$bus" /MenuBar 2>&1)"
# A host that opens a submenu asks for its level alone, and only what it names.
check_eq "a submenu's own level, with only the properties asked for" \
    "$(printf 'label=%s\n' 十五分鐘 三十分鐘 一小時 兩小時 自訂)" \
    "$($HOST submenu "$bus" /MenuBar 時間提示2 2>&1)"
unknown_refused() {
    local out
    out=$($HOST click "$bus" /MenuBar "#9999" 2>&1) && return 1
    grep -q com.canonical.dbusmenu.Error.UnknownId <<<"$out"
}
check "a click on an item that is not there is refused" unknown_refused

# ContextMenu opens the note's menu at the host's place, not at the pointer.
pointer_to $NEUTRAL
check "ContextMenu is answered" $HOST call "$bus" "$path" ContextMenu 300 200
if check "the menu opens at the place the host gave (300,200)" wait_until 5 popup_at "$APP_PID" 300 200; then
    screen_settled
    screenshot "$XS_SCREENS/sni-context-menu.png"
    xdotool key Escape
    wait_until 5 eval '! popup_open "$APP_PID"'
fi

# Activate (a click on the icon) is the double-click's restore; the note
# stays up, and it opens no menu.
check "Activate is answered" $HOST call "$bus" "$path" Activate 300 200
check "Activate reaches the restore" wait_until 5 grep -q 'Activate at 300 200' "$APP_LOG"
check "Activate opens no menu" eval '! popup_open "$APP_PID"'
check_eq "the note is still the collapsed tab" "$TAB_GEOMETRY" "$(win_geometry "$NOTE_WID")"

# The dbusmenu commands are the menu's: 自訂 shows the time dialog.
check "a dbusmenu click on 時間提示1 > 自訂 is answered" $HOST click "$bus" /MenuBar 時間提示1 自訂
dialog=$(_sni_other_window 10)
if check "自訂 shows the time dialog" test -n "$dialog"; then
    screen_settled
    screenshot "$XS_SCREENS/sni-time-dialog.png"
    click_in "$dialog" 30 42   # the hours field: one hour, then OK
    for v in 1 0 0; do xdotool type "$v"; xdotool key Return; done
    xdotool key Return
    check "the dialog closes on OK" wait_until 5 eval '! xwininfo -id '"$dialog"' | grep -q IsViewable'
fi

# 離開 ends the program and saves what was typed.
read -r sx sy <<<"$TAB_SURFACE"
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
click_in "$NOTE_WID" 120 200
xdotool key ctrl+End Return
xdotool type --delay 20 'typed here'
check "a dbusmenu click on 離開 is answered" $HOST click "$bus" /MenuBar 離開
check "離開 ends the program" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
printf 'first line\ntyped here\n' >"$XS_TEST_TMP/expected"
check "what was typed is in Note.txt" cmp "$XS_TEST_TMP/expected" "$NOTE_DIR/Note.txt"
check "the item leaves the watcher with the program" wait_until 5 unregistered
app_stop

# ---- a note started before the panel: the watcher comes, goes and comes back

watcher_stop
require "note window appears with no watcher" note_start 'early note\n'
check "with no watcher the icon docks in the XEmbed tray" wait_until 10 in_tray
require "the watcher comes up after the note" watcher_start
check "a watcher started after the note gets the icon" wait_until 10 registered
check "and the XEmbed icon goes" wait_until 10 not_in_tray
read -r bus path <<<"$(_sni_item)"
check_eq "its menu reads back" "$MENU" "$($HOST menu "$bus" /MenuBar 2>&1)"
watcher_stop
check "when the watcher goes the XEmbed icon comes back" wait_until 10 in_tray
require "the watcher comes up again" watcher_start
check "a restarted watcher gets the icon again" wait_until 10 registered
check "and the XEmbed icon goes again" wait_until 10 not_in_tray
check "a ContextMenu through the new watcher's item opens the menu" \
    eval '$HOST call "$bus" "$path" ContextMenu 500 300 && wait_until 5 popup_at "$APP_PID" 500 300'
xdotool key Escape
check "the note still runs" app_running
app_stop

# ---- another program floods the item with calls (a careless panel, or a
# hostile program): every call is answered, the answers stay right, and a
# panel's own call after the burst is answered. (How long that takes, and the
# memory, are the bench's: make bench.)

require "the burst tool builds" sni_burst_build
require "note window appears for the burst" note_start 'burst\n'
check "its item registers" wait_until 10 registered
read -r bus path <<<"$(_sni_item)"
burst=$(TIMEOUT=240 "$SNI_BURST" "$bus" "$path" 20000 "$APP_PID" 2>&1)
check "a panel's Get(Status) after 20,000 GetAll calls is answered, with Active" test $? -eq 0
check "every GetAll of the burst is answered" grep -qx 'replies 20000' <<<"$burst"
check "none with an error" grep -qx 'errors 0' <<<"$burst"
props=$($HOST props "$bus" "$path" 2>&1)
for want in "Title=便條" "Status=Active" "ItemIsMenu=false" "IconPixmap=16x16,32x32" "Menu=/MenuBar"; do
    check "after the burst: property $want" grep -qxF "$want" <<<"$props"
done
check "after the burst: Activate is answered" $HOST call "$bus" "$path" Activate 310 210
check "and reaches the note" wait_until 10 grep -q 'Activate at 310 210' "$APP_LOG"
check_eq "the menu still reads back" "$MENU" "$($HOST menu "$bus" /MenuBar 2>&1)"
check "the note still runs" app_running
app_stop
