#!/usr/bin/env bash
# On a Wayland desktop the note runs through XWayland, and on Wayland itself
# where there is no XWayland. A headless Weston with XWayland stands for the
# desktop; the program gets nothing but Weston's
# WAYLAND_DISPLAY and DISPLAY and a session type that says Wayland, and the
# tab is read back from the XWayland display. A session end saves the note,
# whether it comes as SIGTERM or as the compositor going away with XWayland.
# This XWayland crashes on XTest pointer motion, so nothing here moves the
# pointer: the pointer paths are the Xvfb tests'.
set -u -o pipefail
XS_NO_XSESSION=1
source "$(dirname "$0")/edgenote.sh"

require "weston is installed" command -v weston
require "Xwayland is installed" command -v Xwayland
# With it Qt would take Wayland by itself in a Wayland session.
require "Qt's Wayland platform plugin is installed" \
    compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"
XS_SESSION_DIR=$XS_TEST_TMP
require "the X probe helper builds" _xs_build_helper
export XS_HELPER

WL_SOCKET=wayland-e2e
WESTON_PID=

# weston_start [--alone]: a fresh headless Weston with XWayland (--alone:
# without); sets WL_RUNTIME and, once Weston listens for X clients, DISPLAY.
weston_start() {
    local xwayland=--xwayland
    [[ ${1-} == --alone ]] && xwayland=
    WL_RUNTIME=$(mktemp -d "$XS_TEST_TMP/runtime.XXXX")
    chmod 0700 "$WL_RUNTIME"
    _xs_start_bg weston "$WL_RUNTIME/weston.out" env XDG_RUNTIME_DIR="$WL_RUNTIME" \
        weston --backend=headless-backend.so $xwayland --socket=$WL_SOCKET \
        --width=1280 --height=800 --no-config --idle-time=0 --log="$WL_RUNTIME/weston.log"
    WESTON_PID=$XS_LAST_PID
    if [[ -z $xwayland ]]; then
        wait_until 15 test -S "$WL_RUNTIME/$WL_SOCKET"
        return
    fi
    wait_until 15 grep -q 'xserver listening on display' "$WL_RUNTIME/weston.log" || return 1
    DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$WL_RUNTIME/weston.log" | tail -n 1)
    export DISPLAY
    [[ -n $DISPLAY ]] || return 1
    # XWayland starts with its first client, and Weston's window manager
    # after it (~90 ms here): a window mapped before the manager has taken
    # the root is placed by the manager later (at 32,32), not where the
    # program put it. xprop is the first client, and waits for the manager.
    wait_until 15 _xs_wm_ready
}

weston_stop() {
    local i
    for i in "${!XS_OWN[@]}"; do
        [[ ${XS_OWN[i]%%:*} == "$WESTON_PID" ]] && { _xs_kill "${XS_OWN[i]}"; unset 'XS_OWN[i]'; }
    done
    XS_OWN=("${XS_OWN[@]}")
}

# wayland_note [BYTES]: the note in a fresh directory, in the Wayland
# session only, with a Note.txt of BYTES (printf %b) or none; a start-up
# message about the missing file is closed as a window manager closes it,
# since no input reaches this display. Sets NOTE_DIR and NOTE_WID.
wayland_note() {
    NOTE_DIR=$(app_workdir)
    (( $# )) && printf '%b' "$1" >"$NOTE_DIR/Note.txt"
    mkdir -p "$XS_TEST_TMP/home"
    app_start "$NOTE_DIR" env -i PATH="$PATH" HOME="$XS_TEST_TMP/home" XDG_RUNTIME_DIR="$WL_RUNTIME" \
        XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=$WL_SOCKET DISPLAY="$DISPLAY" "$EDGENOTE"
    if (( ! $# )); then
        local box
        box=$(find_window "$APP_PID" 15) || return 1
        [[ $(win_type "$box") == DIALOG ]] && "$XS_HELPER" delete "$box"
    fi
    NOTE_WID=$(find_window "$APP_PID" 15 '!DIALOG')
    [[ -n $NOTE_WID ]]
}

# created: the close saved the (empty) note: Note.txt, missing at the start,
# now exists. An untouched note writes over nothing that is there, so a
# missing file is how the save shows.
created() { [[ -f $NOTE_DIR/Note.txt ]] || { echo "Note.txt was not written"; return 1; }; }

# ---- the tab as it comes up, and a logout (SIGTERM)

require "a headless Weston with XWayland comes up" weston_start
require "the note's window appears on XWayland's display ($DISPLAY)" wayland_note 'wayland note\n'
wid=$NOTE_WID
check "the tab is at the top-right edge, 100x50" wait_geometry "$wid" "$TAB_GEOMETRY"
check "the tab is a rounded rectangle" rounded "$wid"
check_eq "the tab is translucent (175/255)" "$TAB_OPACITY" "$(win_opacity "$wid")"
check "the tab has no frame" frameless "$wid"
kill -TERM "$APP_PID"
check "SIGTERM ends the note" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
check_eq "the untouched note's file is as it was" 'wayland note' "$(cat "$NOTE_DIR/Note.txt")"
app_stop
require "the note comes up without a Note.txt" wayland_note
kill -TERM "$APP_PID"
check "SIGTERM ends the note" app_wait_exit 10
check "SIGTERM saved the note" created
app_stop
weston_stop

# ---- the compositor ends the session and takes XWayland with it

require "Weston comes up again" weston_start
require "the note comes up again" wayland_note
weston_stop
check "the note ends with its display" app_wait_exit 10
check "the note was saved before it ended" created
app_stop

# ---- Wayland alone: no XWayland, no DISPLAY. Qt's Wayland platform, the
# compositor places the note; its tray item (StatusNotifier, the tests' own
# host on a private bus) and its file work, and SIGTERM saves and ends it.

PY=/usr/bin/python3
WATCHER_STATE=$XS_TEST_TMP/items
alone_note() {   # [BYTES]: the note on Wayland alone, in a fresh folder; sets NOTE_DIR
    NOTE_DIR=$(app_workdir)
    (( $# )) && printf '%b' "$1" >"$NOTE_DIR/Note.txt"
    app_start "$NOTE_DIR" env -i PATH="$PATH" HOME="$XS_TEST_TMP/home" XDG_RUNTIME_DIR="$WL_RUNTIME" \
        XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=$WL_SOCKET DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$EDGENOTE"
}
item() { grep -m1 -- "-$APP_PID-" "$WATCHER_STATE" 2>/dev/null; }
registered() { [[ -n $(item) ]]; }

unset DISPLAY
require "a headless Weston without XWayland comes up" weston_start --alone
require "Qt's Wayland platform plugin is installed" \
    compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"
_xs_start_bg dbus-daemon "$XS_TEST_TMP/bus.log" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$XS_TEST_TMP/bus"
require "a private session bus comes up" wait_until 10 test -S "$XS_TEST_TMP/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XS_TEST_TMP/bus
_xs_start_bg sni-watcher "$XS_TEST_TMP/watcher.log" $PY "$XS_E2E_DIR/sni_host.py" watcher "$WATCHER_STATE"
require "the tests' StatusNotifier host comes up" wait_until 10 test -e "$WATCHER_STATE"

alone_note 'wayland alone\n'
check "the note runs on Wayland alone, its tray item shows" wait_until 15 registered
check "it still runs" app_running
read -r bus path <<<"$(item)"
check "its menu reads back with 離開" eval '$PY "$XS_E2E_DIR/sni_host.py" menu "$bus" /MenuBar | grep -qx 離開'
check "a click on 離開 is answered" $PY "$XS_E2E_DIR/sni_host.py" click "$bus" /MenuBar 離開
check "離開 ends the note" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
check_eq "the untouched note's file is as it was" 'wayland alone' "$(cat "$NOTE_DIR/Note.txt")"
app_stop
# No Note.txt: the start-up message waits for an answer nobody can give here;
# a session's end closes the note as "X" does.
alone_note
check "the note starts without a Note.txt" wait_until 15 app_catches_term
kill -TERM "$APP_PID"
check "SIGTERM ends the note" app_wait_exit 10
check_eq "exit status" 0 "${APP_STATUS-}"
check "SIGTERM saved the note" created
check "nothing was reported as wrong" eval '! grep -i "abort\|fatal\|could not connect" "$APP_LOG"'
app_stop
weston_stop
