#!/usr/bin/env bash
# The tray icon in a real panel: xfce4-panel with its Status Tray plugin,
# which hosts StatusNotifierItems over D-Bus (and is the session's watcher).
# The icon shows in the panel, a right click on it opens the note's menu as
# the panel draws it, and 離開 chosen there ends the note, saved.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

require "xfce4-panel is installed" command -v xfce4-panel
PY=/usr/bin/python3
require "python3-dbus is there" $PY -c 'import dbus'

# A private session bus (xfconfd, the panel's settings, starts on it by
# itself) and a panel along the bottom edge holding the Status Tray alone.
cfg=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$cfg"
cat >"$cfg/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF
_xs_start_bg dbus-daemon "$XS_TEST_TMP/bus.log" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$XS_TEST_TMP/bus"
require "a private session bus comes up" wait_until 10 test -S "$XS_TEST_TMP/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XS_TEST_TMP/bus

# items: the StatusNotifierItems the panel's watcher holds, one a line.
items() {
    $PY -c '
import dbus
w = dbus.SessionBus().get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
for i in w.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
               dbus_interface="org.freedesktop.DBus.Properties"):
    print(i)' 2>/dev/null
}
watching() { items >/dev/null; }
registered() { [[ -n $(items) ]]; }

_xs_start_bg xfce4-panel "$XS_TEST_TMP/panel.log" xfce4-panel --disable-wm-check
PANEL_PID=$XS_LAST_PID
require "the panel's Status Tray watches for items" wait_until 20 watching
panel=$(xs_search --onlyvisible --pid "$PANEL_PID" | head -n 1)
require "the panel is on the screen" test -n "$panel"
read -r px py pw ph <<<"$(win_geometry "$(printf '0x%x' "$panel")")"
screen_settled
before=$XS_TEST_TMP/panel-before.png
screenshot "$before"

require "note window appears" note_start 'panel note\n'
check "the note's item registers with the panel" wait_until 10 registered

# The icon: what changed in the panel once the item came.
icon_box() {
    local now=$XS_TEST_TMP/panel-now.png
    screenshot "$now" || return 1
    "$XS_CONVERT" "$before" "$now" -crop "${pw}x${ph}+${px}+${py}" +repage -compose difference -composite \
        -threshold 10% -format '%@' info: 2>/dev/null | grep -E '^[1-9][0-9]*x[0-9]+\+[0-9]+\+[0-9]+$'
}
# panel_menu_open: a menu-sized override-redirect window on the screen that
# is not the note's (the panel draws the item's dbusmenu itself).
panel_menu_open() {
    local w pid
    for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        xwininfo -id "$w" | grep -q IsViewable || continue
        pid=$(_xs_prop "$w" _NET_WM_PID)
        [[ $pid == "$APP_PID" ]] && continue
        read -r _ _ ww wh <<<"$(win_geometry "$w")"
        (( ww > 50 && wh > 50 )) && return 0
    done
    return 1
}
box=
wait_until 10 eval 'box=$(icon_box)' && box=$(icon_box)
if check "the icon shows in the panel (${box:-nothing drawn})" test -n "$box"; then
    screen_settled
    screenshot "$XS_SCREENS/xfce-panel-icon.png"
    IFS='x+' read -r bw bh bx by <<<"$box"
    ix=$(( px + bx + bw / 2 )) iy=$(( py + by + bh / 2 ))
    pointer_to "$ix" "$iy"
    xdotool click 3
    check "a right click on it opens the menu, drawn by the panel" wait_until 5 panel_menu_open
    check "the note opened no menu of its own" eval '! popup_open "$APP_PID"'
    screen_settled
    screenshot "$XS_SCREENS/xfce-panel-menu.png"
    xdotool key Up Return   # the last item, 離開
    check "離開 from the panel's menu ends the note" app_wait_exit 10
    check_eq "exit status" 0 "${APP_STATUS-}"
    check_eq "the untouched note's file is as it was" 'panel note' "$(cat "$NOTE_DIR/Note.txt")"
    check "the item leaves the panel with the program" wait_until 5 eval '! registered'
fi
app_stop
