# shellcheck shell=bash
# A throw-away X desktop (Xvfb + openbox + a tray host) for driving the program
# from outside, plus the probes and assertions the end-to-end scripts use.
#
#   source tests/e2e/xsession.sh
#   xsession_start [--no-tray] [--compositor] [--wm=NAME]   # or xsession_ensure: reuse run_one.sh's
#   app_start "$(app_workdir)" "$XS_BUILD/edgenote"; wid=$(find_window "$APP_PID")
#   check_eq "tab geometry" "1180 25 100 50" "$(win_geometry "$wid")"
#
# The library owns the shell's EXIT trap: on exit it stops what this shell
# started (by PID), prints "N passed, N failed" if any check ran, and makes the
# exit status non-zero when a check failed. Extra clean-up goes through xs_on_exit.

XS_E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
XS_REPO=$(cd "$XS_E2E_DIR/../.." && pwd)
XS_BUILD=${XS_BUILD:-$XS_REPO/build}
XS_SCREENS=${XS_SCREENS:-$XS_BUILD/screens}
XS_WIDTH=${XS_WIDTH:-1280} XS_HEIGHT=${XS_HEIGHT:-800}
# The plain ImageMagick, not whatever wrapper PATH may put in front of it.
if [[ -x /usr/bin/convert ]]; then XS_CONVERT=/usr/bin/convert; else XS_CONVERT=convert; fi

XS_PASSED=0 XS_FAILED=0 XS_SKIPPED=0
XS_OWN=()        # "pid:starttime:name" of every process this shell started
XS_ON_EXIT=()    # commands to run at exit, before the session goes
XS_SESSION_OWNER=${XS_SESSION_OWNER-}
XS_CHECK_OUT=${TMPDIR:-/tmp}/xscheck.$$.$RANDOM
# This script's working directories; made now, so that app_workdir works inside $(...).
XS_TEST_TMP=$(mktemp -d "${TMPDIR:-/tmp}/e2e.XXXXXX")

xs_log() { printf '# %s\n' "$*" >&2; }

# ---------------------------------------------------------------- waiting

_xs_now_us() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((10#$t)); }

_xs_us() {   # seconds, maybe with a fraction -> microseconds
    local s=${1%%.*} f=
    [[ $1 == *.* ]] && f=${1#*.}
    f=${f}000000
    echo $(( ${s:-0} * 1000000 + 10#${f:0:6} ))
}

# wait_until TIMEOUT_S CMD...: poll CMD (quietly) until it succeeds.
wait_until() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "$1") ))
    shift
    until "$@" >/dev/null 2>&1; do
        (( $(_xs_now_us) >= deadline )) && return 1
        sleep 0.05
    done
}

# ---------------------------------------------------------------- processes

_xs_starttime() {   # field 22 of /proc/PID/stat tells a PID's reuse apart
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    set -- $stat
    echo "${20}"
}

_xs_alive() {   # a zombie counts as gone
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat:0:1} != Z ]]
}

# _xs_track PID NAME: remember a child so that exactly it is stopped later.
_xs_track() {
    local entry
    entry="$1:$(_xs_starttime "$1"):$2"
    XS_OWN+=("$entry")
    [[ -n ${XS_SESSION_DIR-} && -d ${XS_SESSION_DIR-} ]] && echo "$entry" >>"$XS_SESSION_DIR/pids"
}

_xs_gone() { ! _xs_alive "$1"; }

_xs_kill() {   # ENTRY ("pid:start:name"): TERM, then KILL after 3 s
    local pid=${1%%:*} rest=${1#*:}
    local start=${rest%%:*}
    [[ $(_xs_starttime "$pid") == "$start" ]] || return 0
    if _xs_alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        wait_until 3 _xs_gone "$pid" || kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null   # reap it when it is our child
    return 0
}

_xs_kill_own() {
    local i
    for (( i=${#XS_OWN[@]}-1; i>=0; i-- )); do _xs_kill "${XS_OWN[i]}"; done
    XS_OWN=()
}

xs_on_exit() { XS_ON_EXIT+=("$*"); }

_xs_exit() {
    local rc=$? i
    trap - EXIT
    set +eu
    for (( i=${#XS_ON_EXIT[@]}-1; i>=0; i-- )); do eval "${XS_ON_EXIT[i]}"; done
    _xs_kill_own
    _xs_drop_test_tmp
    xsession_stop
    rm -f "$XS_CHECK_OUT"
    if (( XS_PASSED + XS_FAILED + XS_SKIPPED > 0 )); then
        local line="$XS_PASSED passed, $XS_FAILED failed"
        (( XS_SKIPPED > 0 )) && line+=", $XS_SKIPPED skipped"
        echo "$line"
        (( XS_FAILED > 0 && rc == 0 )) && rc=1
    fi
    exit "$rc"
}
trap _xs_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# ---------------------------------------------------------------- session

_xs_write_configs() {
    local d=$1
    # Our own openbox setup: no keyboard or desktop bindings to steal keys or
    # open a root menu; click-to-focus on clients so that typing reaches them.
    cat >"$d/openbox.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard/>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
  </mouse>
  <applications/>
</openbox_config>
EOF
    # i3 as it comes, less its bar (the work area stays the whole screen).
    cat >"$d/i3.conf" <<'EOF'
# i3 config file (v4)
font pango:DejaVu Sans 8
focus_follows_mouse no
EOF
    # A panel that holds only a system tray; no strut, so the work area stays
    # the whole screen.
    cat >"$d/tint2rc" <<'EOF'
panel_items = S
panel_size = 0 30
panel_margin = 0 0
panel_padding = 2 0 2
panel_position = bottom left horizontal
panel_layer = top
panel_monitor = all
panel_shrink = 1
autohide = 0
strut_policy = none
panel_window_name = tint2
disable_transparency = 1
mouse_effects = 0
wm_menu = 0
panel_dock = 0
startup_notifications = 0
systray_padding = 2 2 2
systray_sort = ascending
systray_icon_size = 24
systray_icon_asb = 100 0 0
systray_monitor = 1
EOF
}

_xs_build_helper() {
    local src=$XS_E2E_DIR/xhelper.c dir=$XS_BUILD/e2e
    mkdir -p "$dir" 2>/dev/null && [[ -w $dir ]] || dir=$XS_SESSION_DIR
    XS_HELPER=$dir/xhelper
    [[ -x $XS_HELPER && ! $src -nt $XS_HELPER ]] && return 0
    # Built aside and renamed, so that sessions started together never run a half-written file.
    ${CC:-cc} -O2 -Wall -o "$XS_HELPER.$$" "$src" -lX11 -ldl &&
        mv -f "$XS_HELPER.$$" "$XS_HELPER"
}

# xs_search ARGS...: `xs_search ARGS...`, one window id a line, that
# survives the window tree changing under it. A window destroyed while the
# search walks the tree makes Xlib end the whole search with BadWindow and
# no output, so such a walk is run again; "nothing found" returns at once.
xs_search() {
    local out try
    for try in 1 2 3 4 5; do
        out=$(xdotool search "$@" 2>&1)
        if [[ $out != *'X Error'* ]]; then
            grep -E '^[0-9]+$' <<<"$out"
            return
        fi
    done
    return 1
}

_xs_xvfb_done() { [[ -s $XS_SESSION_DIR/displayfd ]] || _xs_gone "$XS_XVFB_PID"; }
_xs_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
_xs_viewable_class() { [[ -n $(xs_search --onlyvisible --classname "^$1\$" 2>/dev/null) ]]; }
_xs_owned() { "$XS_HELPER" selowner "$1"; }
_xs_not_owned() { ! _xs_owned "$1"; }

_xs_start_bg() {   # NAME LOG CMD...: start a tracked background process, sets XS_LAST_PID
    local name=$1 log=$2
    shift 2
    "$@" </dev/null >"$log" 2>&1 &
    XS_LAST_PID=$!
    _xs_track "$XS_LAST_PID" "$name"
}

_xs_fail_start() {
    xs_log "xsession_start: $*"
    local f
    for f in "$XS_SESSION_DIR"/*.log; do
        [[ -s $f ]] && { xs_log "--- ${f##*/}"; sed 's/^/#   /' "$f" >&2; }
    done
    xsession_stop
    return 1
}

# Subshells do not run the EXIT trap: what they start would outlive the test.
_xs_in_main_shell() {
    [[ $BASHPID == "$$" ]] && return 0
    xs_log "$1: call it from the script's own shell, not from a subshell or \$(...)"
    return 1
}

# _xs_start_wm NAME: the window manager of the session, until it answers
# for the display. openbox (the default), i3 (tiling) or mutter (GNOME's,
# compositing, with a session bus of its own).
_xs_start_wm() {
    local d=$XS_SESSION_DIR
    case $1 in
        openbox)
            _xs_start_bg openbox "$d/openbox.log" openbox --config-file "$d/openbox.xml" --sm-disable ;;
        i3)
            _xs_start_bg i3 "$d/i3.log" i3 -c "$d/i3.conf" ;;
        mutter)
            _xs_start_bg dbus-daemon "$d/bus.log" dbus-daemon --session --nofork --nopidfile \
                --address="unix:path=$d/bus"
            wait_until 10 test -S "$d/bus" || return 1
            export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/bus
            _xs_start_bg mutter "$d/mutter.log" mutter --x11 --replace --sm-disable ;;
        *) xs_log "xsession_start: no window manager called $1"; return 2 ;;
    esac
    XS_WM_PID=$XS_LAST_PID XS_WM=$1
    export XS_WM_PID XS_WM
    wait_until 20 _xs_wm_ready
}

# xsession_start [--no-tray] [--compositor] [--wm=NAME]
xsession_start() {
    local tray=1 comp=0 wm=openbox arg t0 t1
    _xs_in_main_shell xsession_start || return 1
    for arg; do
        case $arg in
            --no-tray) tray=0 ;;
            --compositor) comp=1 ;;
            --wm=*) wm=${arg#--wm=} ;;
            *) xs_log "xsession_start: unknown option $arg"; return 2 ;;
        esac
    done
    if [[ -n ${XS_SESSION_DIR-} ]]; then
        xs_log "xsession_start: a session is already running on $DISPLAY"
        return 1
    fi
    t0=$(_xs_now_us)
    XS_SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/xsession.XXXXXX") || return 1
    XS_SESSION_OWNER=$BASHPID
    : >"$XS_SESSION_DIR/pids"
    mkdir -m 0700 "$XS_SESSION_DIR/runtime"
    mkdir -p "$XS_SESSION_DIR"/{home,config,cache,data}
    _xs_write_configs "$XS_SESSION_DIR"
    _xs_build_helper || { _xs_fail_start "cannot build $XS_E2E_DIR/xhelper.c"; return 1; }

    # Nothing of the caller's desktop may leak in: no other display, bus,
    # scaling or theme, no user configuration.
    unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XDG_SESSION_TYPE \
          XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE \
          QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR \
          QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI GDK_SCALE XAUTHORITY
    export XDG_RUNTIME_DIR=$XS_SESSION_DIR/runtime HOME=$XS_SESSION_DIR/home \
           XDG_CONFIG_HOME=$XS_SESSION_DIR/config XDG_CACHE_HOME=$XS_SESSION_DIR/cache \
           XDG_DATA_HOME=$XS_SESSION_DIR/data QT_QPA_PLATFORM=xcb
    export XS_SESSION_DIR XS_SESSION_OWNER XS_HELPER

    # -displayfd: the server picks a free display itself and writes its number when ready.
    # -noreset: our short-lived probes must not make it reset between clients.
    Xvfb -displayfd 3 -screen 0 "${XS_WIDTH}x${XS_HEIGHT}x24" -nolisten tcp -noreset \
        3>"$XS_SESSION_DIR/displayfd" </dev/null >"$XS_SESSION_DIR/xvfb.log" 2>&1 &
    XS_XVFB_PID=$!
    _xs_track "$XS_XVFB_PID" Xvfb
    wait_until 15 _xs_xvfb_done
    local num
    num=$(tr -dc 0-9 <"$XS_SESSION_DIR/displayfd")
    [[ -n $num ]] || { _xs_fail_start "Xvfb did not come up"; return 1; }
    export DISPLAY=:$num XS_XVFB_PID

    _xs_start_wm "$wm" || { _xs_fail_start "$wm did not set _NET_SUPPORTING_WM_CHECK"; return 1; }

    # openbox claims readiness a little early, and a window mapped then can
    # stay unmapped for good: map probes until one becomes viewable.
    local try ok=0 probe
    for try in 1 2 3 4 5; do
        probe=xsprobe$$_$try
        _xs_start_bg probe "$XS_SESSION_DIR/probe.log" xmessage -name "$probe" -geometry +0+0 probe
        wait_until 2 _xs_viewable_class "$probe" && ok=1
        _xs_kill "${XS_OWN[-1]}"
        unset 'XS_OWN[-1]'
        (( ok )) && break
        xs_log "probe window $try was not mapped; trying again"
    done
    (( ok )) || { _xs_fail_start "$wm never mapped a probe window"; return 1; }

    XS_TRAY_PID=
    if (( tray )); then
        _xs_start_bg tint2 "$XS_SESSION_DIR/tint2.log" tint2 -c "$XS_SESSION_DIR/tint2rc"
        XS_TRAY_PID=$XS_LAST_PID
        wait_until 15 _xs_owned _NET_SYSTEM_TRAY_S0 ||
            { _xs_fail_start "no tray owns _NET_SYSTEM_TRAY_S0"; return 1; }
    fi
    export XS_TRAY_PID

    if (( comp )); then compositor_start || { _xs_fail_start "xcompmgr did not start"; return 1; }; fi
    t1=$(_xs_now_us)
    XS_START_MS=$(( (t1 - t0) / 1000 ))
    xs_log "session $DISPLAY up in ${XS_START_MS} ms (dir $XS_SESSION_DIR)"
}

# xsession_ensure [OPTIONS]: join the session run_one.sh started, or start one.
xsession_ensure() {
    if [[ -n ${XS_SESSION_DIR-} && -n ${DISPLAY-} ]] && xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; then
        return 0
    fi
    XS_SESSION_DIR=
    xsession_start "$@"
}

xsession_stop() {
    [[ -n ${XS_SESSION_DIR-} && ${XS_SESSION_OWNER-} == "$BASHPID" ]] || return 0
    # Newest first: what a test script in the session left behind when it
    # died, then the compositor and tray, openbox, and Xvfb last.
    local entries=() i
    [[ -f $XS_SESSION_DIR/pids ]] && mapfile -t entries <"$XS_SESSION_DIR/pids"
    for (( i=${#entries[@]}-1; i>=0; i-- )); do _xs_kill "${entries[i]}"; done
    _xs_kill_own
    [[ ${XS_KEEP-} == 1 ]] && xs_log "kept $XS_SESSION_DIR" || rm -rf "$XS_SESSION_DIR"
    XS_SESSION_DIR= XS_SESSION_OWNER=
}

# compositor_start / compositor_stop: xcompmgr, for translucency to show.
XS_ROOT_SPOTS=(640,4 4,4 1275,4 4,400 640,400 1275,400 640,795 1275,795)

_xs_root_spots() {
    local tmp out
    tmp=$(mktemp "${TMPDIR:-/tmp}/spots.XXXXXX.png")
    screenshot "$tmp" && out=$(pixels "$tmp" "${XS_ROOT_SPOTS[@]}")
    rm -f "$tmp"
    echo "${out-}"
}

_xs_repainted() {   # BEFORE: a spot that showed the bare black root shows something else now
    local before=() now=() i
    mapfile -t before <<<"$1"
    mapfile -t now <<<"$(_xs_root_spots)"
    for i in "${!before[@]}"; do
        [[ ${before[i]} == "0 0 0" && -n ${now[i]-} && ${now[i]} != "0 0 0" ]] && return 0
    done
    return 1
}

compositor_start() {
    _xs_in_main_shell compositor_start || return 1
    local before
    before=$(_xs_root_spots)
    _xs_start_bg xcompmgr "${XS_SESSION_DIR:-/tmp}/xcompmgr.log" xcompmgr
    XS_COMP_PID=$XS_LAST_PID
    wait_until 10 _xs_owned _NET_WM_CM_S0 || return 1
    # It owns the selection a moment before its first paint; that paint turns
    # the bare root grey (xcompmgr's tile when there is no wallpaper).
    [[ $before == *"0 0 0"* ]] || return 0
    wait_until 5 _xs_repainted "$before" || xs_log "compositor_start: no repaint seen; going on"
}

compositor_stop() {
    local i
    [[ -n ${XS_COMP_PID-} ]] || return 0
    for i in "${!XS_OWN[@]}"; do
        [[ ${XS_OWN[i]%%:*} == "$XS_COMP_PID" ]] && { _xs_kill "${XS_OWN[i]}"; unset 'XS_OWN[i]'; }
    done
    XS_OWN=("${XS_OWN[@]}")
    XS_COMP_PID=
    wait_until 5 _xs_not_owned _NET_WM_CM_S0
}

# ---------------------------------------------------------------- the program

# app_workdir: a fresh empty directory, removed at exit unless a check failed.
app_workdir() {
    mktemp -d "$XS_TEST_TMP/work.XXXX"
}

_xs_drop_test_tmp() {
    [[ -n $XS_TEST_TMP && -d $XS_TEST_TMP ]] || return 0
    rmdir "$XS_TEST_TMP" 2>/dev/null && return 0
    if (( XS_FAILED > 0 )) || [[ ${XS_KEEP-} == 1 ]]; then
        xs_log "kept $XS_TEST_TMP"
    else
        rm -rf "$XS_TEST_TMP"
    fi
}

# app_start DIR CMD...: run CMD in DIR in the background (not in a $(...)
# subshell: the status is collected by this shell). Sets APP_PID and APP_LOG
# (its output, kept beside the working directories, not in DIR).
app_start() {
    local dir=$1
    _xs_in_main_shell app_start || return 1
    shift
    APP_LOG=$(mktemp --suffix=.log "$XS_TEST_TMP/${dir##*/}.XXXX")
    ( cd "$dir" && exec "$@" ) </dev/null >"$APP_LOG" 2>&1 &
    APP_PID=$!
    _xs_track "$APP_PID" "${1##*/}"
    APP_STATUS=
}

app_running() { _xs_alive "${1:-$APP_PID}"; }

# app_catches_term: the program has its SIGTERM handler in place (bit 15 of
# SigCgt), so a session's end from now on closes it as "X" does.
app_catches_term() {
    local mask
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$APP_PID/status" 2>/dev/null) || return 1
    [[ -n $mask ]] && (( (16#$mask >> 14) & 1 ))
}

# app_wait_exit TIMEOUT_S: wait for APP_PID to end; sets APP_STATUS.
app_wait_exit() {
    wait_until "$1" _xs_gone "$APP_PID" || return 1
    wait "$APP_PID"
    APP_STATUS=$?
}

app_stop() {
    local i
    for i in "${!XS_OWN[@]}"; do
        [[ ${XS_OWN[i]%%:*} == "$APP_PID" ]] && { _xs_kill "${XS_OWN[i]}"; unset 'XS_OWN[i]'; }
    done
    XS_OWN=("${XS_OWN[@]}")
}

# ---------------------------------------------------------------- windows

_xs_managed_windows() {   # PID -> its viewable top-levels that the WM manages
    local w
    # WM_STATE marks what the WM manages: not tray icons, not popup menus.
    for w in $(xs_search --onlyvisible --pid "$1" 2>/dev/null); do
        xprop -id "$w" WM_STATE 2>/dev/null | grep -q 'window state:' && printf '0x%x\n' "$w"
    done
}

# find_window PID [TIMEOUT_S] [TYPE]: the first viewable managed window of PID,
# as 0x...; with TYPE (e.g. DIALOG, NORMAL) only one whose first
# _NET_WM_WINDOW_TYPE it is; with !TYPE, one whose type it is not.
find_window() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "${2:-10}") )) w want=${3-}
    while :; do
        for w in $(_xs_managed_windows "$1"); do
            case $want in
                "") ;;
                !*) [[ $(win_type "$w") == "${want#!}" ]] && continue ;;
                *) [[ $(win_type "$w") == "$want" ]] || continue ;;
            esac
            echo "$w"
            return 0
        done
        (( $(_xs_now_us) >= deadline )) && return 1
        sleep 0.05
    done
}

# win_type WID: the first _NET_WM_WINDOW_TYPE without its prefix, e.g. NORMAL,
# DIALOG (Qt puts a KDE override type before NORMAL for frameless windows: skipped).
win_type() {
    local v t
    v=$(_xs_prop "$1" _NET_WM_WINDOW_TYPE) || { echo NORMAL; return 0; }
    for t in ${v//,/}; do
        [[ $t == _NET_WM_WINDOW_TYPE_* ]] && { echo "${t#_NET_WM_WINDOW_TYPE_}"; return 0; }
    done
    echo NORMAL
}

# win_geometry WID: "left top width height" of the client area, absolute.
win_geometry() {
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X:/ {x=$NF} /Absolute upper-left Y:/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
        END {if (w != "") print x, y, w, h; else exit 1}'
}

# win_shape_rects WID: the bounding shape, one "x y width height" a line,
# relative to the window; an unshaped window gives its own rectangle.
win_shape_rects() { "$XS_HELPER" shape "$1"; }

# shape_covers WID X Y: whether window point (X,Y) is inside the shape.
shape_covers() {
    win_shape_rects "$1" | awk -v px="$2" -v py="$3" '
        px >= $1 && px < $1 + $3 && py >= $2 && py < $2 + $4 {hit=1}
        END {exit !hit}'
}

_xs_prop() {   # WID PROP -> the value after " = ", or nothing (status 1) when absent
    local out
    out=$(xprop -id "$1" -notype "$2" 2>/dev/null) || return 1
    [[ $out == *" = "* ]] || return 1
    echo "${out#* = }"
}

# win_opacity WID: _NET_WM_WINDOW_OPACITY as 0x%08x, or "none".
win_opacity() {
    local v
    v=$(_xs_prop "$1" _NET_WM_WINDOW_OPACITY) && [[ -n $v ]] || { echo none; return 0; }
    printf '0x%08x\n' "$v"
}

# win_state WID: the _NET_WM_STATE atoms, space separated (empty line if none).
win_state() {
    local v
    v=$(_xs_prop "$1" _NET_WM_STATE)
    echo "${v//,/}"
}

# has_state WID ATOM
has_state() { [[ " $(win_state "$1") " == *" $2 "* ]]; }

# frame_extents WID: "left right top bottom", or "none".
frame_extents() {
    local v
    v=$(_xs_prop "$1" _NET_FRAME_EXTENTS) && [[ -n $v ]] || { echo none; return 0; }
    echo "${v//,/}"
}

# frameless WID: no frame drawn around the client (extents absent or all 0).
frameless() { [[ $(frame_extents "$1") =~ ^(none|0\ 0\ 0\ 0)$ ]]; }

# win_outer WID: "left top width height" of the whole window, frame included:
# the client area widened by _NET_FRAME_EXTENTS.
win_outer() {
    local g e
    g=($(win_geometry "$1")) || return 1
    e=($(frame_extents "$1" | sed 's/^none$/0 0 0 0/'))
    echo "$(( g[0] - e[0] )) $(( g[1] - e[2] )) $(( g[2] + e[0] + e[1] )) $(( g[3] + e[2] + e[3] ))"
}

outer_is() { [[ $(win_outer "$1") == "$2" ]]; }

# map_record_start: from now on, note the taskbar state each window carries
# when its own client maps it (what the window manager reads as it takes the
# window on). Needs the server's RECORD extension.
map_record_start() {
    _xs_in_main_shell map_record_start || return 1
    XS_MAP_RECORD=$XS_TEST_TMP/mapstates.$$
    _xs_start_bg mapstates "$XS_MAP_RECORD" "$XS_HELPER" mapstates
    wait_until 5 grep -qx ready "$XS_MAP_RECORD" ||
        { echo "the map recorder did not start: $(cat "$XS_MAP_RECORD")"; return 1; }
}

# map_states WID: "skip" or "noskip" for each time WID was mapped, one a line.
map_states() { awk -v w="$1" '$1 == w {print $2}' "$XS_MAP_RECORD"; }

# mapped_off_taskbar WID: mapped at least once, and each time off the taskbar.
mapped_off_taskbar() {
    local states
    states=$(map_states "$1")
    [[ -n $states && $states != *noskip* ]] || { echo "mapped as: ${states:-never}"; return 1; }
}

# close_box WID: what a click on the window's close box does.
close_box() { "$XS_HELPER" close "$1"; }

# ---------------------------------------------------------------- pixels

# screenshot FILE: the whole screen as the user sees it (composited if a
# compositor runs).
screenshot() {
    mkdir -p "$(dirname "$1")"
    import -display "$DISPLAY" -window root "$1"
}

_xs_raw_shot() { import -display "$DISPLAY" -window root rgb:- 2>/dev/null | md5sum; }

# screen_settled [TIMEOUT_S]: wait until two shots in a row are the same,
# i.e. nothing is being drawn any more.
screen_settled() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "${1:-5}") )) a b
    a=$(_xs_raw_shot)
    while :; do
        sleep 0.1
        b=$(_xs_raw_shot)
        [[ $a == "$b" ]] && return 0
        (( $(_xs_now_us) >= deadline )) && return 1
        a=$b
    done
}

# pixels FILE X,Y...: "R G B" (0..255) of each point of an image, a line each.
pixels() {
    local file=$1 fmt= p x y
    shift
    for p; do
        x=${p%,*} y=${p#*,}
        fmt+="%[fx:int(255*p{$x,$y}.r+.5)] %[fx:int(255*p{$x,$y}.g+.5)] %[fx:int(255*p{$x,$y}.b+.5)]\n"
    done
    "$XS_CONVERT" "$file" -format "$fmt" info:
}

# area_digest X Y W H: a digest of that part of the screen, to tell whether it changed.
area_digest() {
    import -display "$DISPLAY" -window root -crop "${3}x${4}+${1}+${2}" rgb:- 2>/dev/null | md5sum
}

# pixel X Y [FILE]: "R G B" of a screen pixel, from FILE or a fresh shot.
pixel() {
    local file=${3-} tmp= out
    if [[ -z $file ]]; then
        tmp=$(mktemp "${TMPDIR:-/tmp}/pixel.XXXXXX.png")
        screenshot "$tmp" || { rm -f "$tmp"; return 1; }
        file=$tmp
    fi
    out=$(pixels "$file" "$1,$2")
    [[ -n $tmp ]] && rm -f "$tmp"
    [[ $out =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]] || return 1
    echo "$out"
}

# rgb_near "R G B" "R G B" [TOL]: every channel within TOL (default 3).
rgb_near() {
    local a=($1) b=($2) tol=${3:-3} i d
    (( ${#a[@]} == 3 && ${#b[@]} == 3 )) || return 1
    for i in 0 1 2; do
        d=$(( a[i] - b[i] ))
        (( d < 0 )) && d=$(( -d ))
        (( d <= tol )) || return 1
    done
}

# blend "FG" "BG" ALPHA_0_255: the colour a compositor shows for FG at that
# opacity over BG.
blend() {
    local f=($1) b=($2) a=$3 i out=()
    for i in 0 1 2; do out+=($(( (f[i] * a + b[i] * (255 - a) + 127) / 255 ))); done
    echo "${out[*]}"
}

# popup_open PID: a popup of PID is on screen: an override-redirect child of
# the root (the tray icon is override-redirect too, but inside the tray).
popup_open() {
    local w root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for w in $(xs_search --onlyvisible --pid "$1" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        [[ $(xwininfo -children -id "$w" | awk '/Parent window id:/ {print $4}') == "$root" ]] && return 0
    done
    return 1
}

# popup_geometries PID: "left top width height" of each popup of PID on screen.
popup_geometries() {
    local w root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for w in $(xs_search --onlyvisible --pid "$1" 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        [[ $(xwininfo -children -id "$w" | awk '/Parent window id:/ {print $4}') == "$root" ]] && win_geometry "$w"
    done
}

geometry_is() { [[ $(win_geometry "$1") == "$2" ]]; }

# ---------------------------------------------------------------- tray

_xs_tray_windows() {   # the tray host's top-level windows
    local w
    if [[ -n ${XS_TRAY_PID-} ]]; then w=$(xs_search --pid "$XS_TRAY_PID" 2>/dev/null); fi
    [[ -n ${w-} ]] || w=$(xs_search --classname '^tint2$' 2>/dev/null)
    echo "$w"
}

_xs_tray_icon() {   # [PID] -> geometry of an embedded icon (of PID) inside the tray host
    local host w pid
    for host in $(_xs_tray_windows); do
        for w in $(xwininfo -tree -id "$host" 2>/dev/null | grep -o '^ *0x[0-9a-f]*'); do
            xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep -q '_XEMBED_INFO(' || continue
            if [[ -n ${1-} ]]; then
                pid=$(xprop -id "$w" -notype _NET_WM_PID 2>/dev/null)
                [[ ${pid##* = } == "$1" ]] || continue
            fi
            xwininfo -id "$w" | grep -q 'IsViewable' || continue
            win_geometry "$w" && return 0
        done
    done
    return 1
}

# tray_icon_geometry [PID] [TIMEOUT_S]: "left top width height" of the icon
# that PID (or, without PID, any client) embedded in the tray.
tray_icon_geometry() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "${2:-10}") ))
    until _xs_tray_icon "${1-}"; do
        (( $(_xs_now_us) >= deadline )) && return 1
        sleep 0.1
    done
}

# ---------------------------------------------------------------- input

# pointer_to X Y: move the pointer and wait until it is there. (xdotool's
# --sync waits some 15 s when the pointer is there already.)
pointer_to() {
    [[ $(xdotool getmouselocation 2>/dev/null) == "x:$1 y:$2 "* ]] && return 0
    xdotool mousemove --sync "$1" "$2"
}

# click_at X Y [BUTTON]: absolute screen position.
click_at() { pointer_to "$1" "$2" && xdotool click "${3:-1}"; }

# click_in WID X Y [BUTTON]: position relative to the window's client area.
click_in() {
    local g=($(win_geometry "$1"))
    click_at $(( g[0] + $2 )) $(( g[1] + $3 )) "${4:-1}"
}

# ---------------------------------------------------------------- assertions

pass() { XS_PASSED=$((XS_PASSED + 1)); printf 'ok    %s\n' "$1"; }

fail() {
    XS_FAILED=$((XS_FAILED + 1))
    printf 'FAIL  %s\n' "$1"
    [[ -n ${2-} ]] && printf '      %s\n' "$2"
    return 0
}

skip() { XS_SKIPPED=$((XS_SKIPPED + 1)); printf 'skip  %s: %s\n' "$1" "${2-}"; }

# check DESC CMD...: passes when CMD succeeds; shows CMD's output when not.
# CMD runs in this shell (not a subshell), so it may set variables.
check() {
    local desc=$1 out rc
    shift
    "$@" >"$XS_CHECK_OUT" 2>&1
    rc=$?
    out=$(<"$XS_CHECK_OUT")
    if (( rc == 0 )); then
        pass "$desc"
    else
        fail "$desc" "\`$*\` failed${out:+: ${out//$'\n'/ | }}"
        return 1
    fi
}

# check_eq DESC EXPECTED ACTUAL
check_eq() {
    if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1" "expected '$2', got '$3'"; return 1; fi
}

# check_rgb DESC "R G B" "R G B" [TOL]
check_rgb() {
    if rgb_near "$2" "$3" "${4:-3}"; then pass "$1"
    else fail "$1" "expected about '$2' (±${4:-3}), got '$3'"; return 1; fi
}

# require DESC CMD...: like check, but ends the script when it fails.
require() { check "$@" || exit 1; }
