# shellcheck shell=bash
# A private Wine for running the Windows build on a throw-away X session:
# one prefix per session, its fonts mapped to a CJK face, a persistent
# wineserver so that every test process starts warm, and a clean stop.
#
#   source tests/e2e/xsession.sh; xsession_start --no-tray
#   source tests/wine/wine.sh; wine_start [--dpi N]; wine_tray_start
#   wine_run OUT.log prog.exe ARGS...      # status of prog.exe; output in OUT.log
#
# session.sh does all of that for a command; scripts run inside it source
# "$EDGENOTE_WINE_SESSION/wine.env" and use wine_run, wine_app_start,
# wine_window, popups, and px and tool below.
#
# Everything lives in the session directory (prefix, wineserver's socket
# directory, logs) and goes with it; wine_start registers wine_stop with the
# session's exit trap. Measured here (Wine 8.0, Debian 12): `wineboot -i`
# takes 4-6 s; a process started against the persistent server takes
# 0.15-0.2 s to a shown window and back, one that has to start a server
# (and Wine's services and desktop process) 0.7-0.8 s.

_wine_ms() { echo $(( ($(_xs_now_us) - $1) / 1000 )); }

# What every Wine process of the session needs; also written to
# $XS_SESSION_DIR/wine.env for the CTest emulator (run.sh).
_wine_export() {
    export WINEPREFIX=$XS_SESSION_DIR/prefix
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No Mono or Gecko installer prompts, no menu entries or file
    # associations written into the (throw-away) home.
    export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
    # Debian's wineserver makes its socket directory with mkdtemp in
    # $TMPDIR and notes it in the prefix: keep it inside the session.
    export WINE_TMPDIR=$XS_SESSION_DIR/tmp
    mkdir -p "$WINE_TMPDIR"
    export EDGENOTE_WINE_SESSION=$XS_SESSION_DIR
    # A Traditional Chinese Windows, as the note's users have: the system's
    # own texts (a message box's button, an edit's copy and paste menu) in
    # Chinese, and code page 950. The locale is made for the session, since
    # the machine need not have it generated.
    export LOCPATH=$XS_SESSION_DIR/locale
    if [[ ! -d $LOCPATH/zh_TW.UTF-8 ]]; then
        mkdir -p "$LOCPATH"
        localedef -i zh_TW -f UTF-8 "$LOCPATH/zh_TW.UTF-8" >"$XS_SESSION_DIR/localedef.log" 2>&1 ||
            xs_log "wine: no zh_TW locale (localedef failed, see localedef.log): Wine's own texts stay English"
    fi
    export LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8
}

# The faces the program and Wine's own dialogs ask for, mapped to one that
# has Traditional Chinese; without it every caption shows boxes.
_wine_registry() {
    local dpi=$1 face
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
    for face in "Microsoft JhengHei" "PMingLiU" "MS Sans Serif" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
        printf '"%s"="Noto Sans CJK TC"\r\n' "$face"
    done
    if [[ -n $dpi ]]; then
        printf '\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n' "$dpi"
    fi
    # The behaviour tests read the window system through Win32 alone, as the
    # Qt build's do on its offscreen platform: their windows stay out of the
    # window manager's hands, so that a hidden window does not wait for the
    # manager to withdraw it (2 s each); each test program's desktop is a
    # virtual one of its own (tests/platform_facts.h). The programs the
    # end-to-end tests look at from X keep Wine's default.
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
    local exe
    for exe in edgenote.exe wine_probe.exe wine_probe_nomanifest.exe; do
        printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\X11 Driver]\r\n"Managed"="Y"\r\n' "$exe"
    done
}

# wine_tray_start: tint2 as the tray, set up so that Wine's input reaches the
# icons. Wine keeps a stand-in window for each X window the icon is embedded
# in and routes the pointer by those; it misses their later moves and
# resizes often (about one start in four here), and the clicks then go to the
# tray instead of the icon for good. So the panel keeps one size (no shrink
# to its icons) and the icons keep the size Wine asks for (the small icon
# size plus 4: 20 at 96 dpi, 28 at 144).
wine_tray_start() {
    local dpi=${EDGENOTE_WINE_DPI:-96} icon
    icon=$(( 16 * dpi / 96 + 4 ))
    sed -e "s/^panel_shrink = .*/panel_shrink = 0/" \
        -e "s/^panel_size = .*/panel_size = 200 $((icon + 10))/" \
        -e "s/^systray_icon_size = .*/systray_icon_size = $icon/" \
        "$XS_SESSION_DIR/tint2rc" >"$XS_SESSION_DIR/tint2-wine.rc"
    _xs_start_bg tint2 "$XS_SESSION_DIR/tint2.log" tint2 -c "$XS_SESSION_DIR/tint2-wine.rc"
    XS_TRAY_PID=$XS_LAST_PID
    export XS_TRAY_PID
    wait_until 15 _xs_owned _NET_SYSTEM_TRAY_S0 || { xs_log "wine_tray_start: no tray owns _NET_SYSTEM_TRAY_S0"; return 1; }
}

_wine_server_up() { [[ -S $(_wine_socket) ]]; }
_wine_socket() { compgen -G "$WINE_TMPDIR/wine-*/server-*/socket" | head -n1; }

# wine_start [--dpi N]: make the prefix and start the persistent server.
wine_start() {
    local dpi= t0 t
    _xs_in_main_shell wine_start || return 1
    while (( $# )); do
        case $1 in
            --dpi) dpi=$2; shift 2 ;;
            --dpi=*) dpi=${1#--dpi=}; shift ;;
            *) xs_log "wine_start: unknown option $1"; return 2 ;;
        esac
    done
    [[ -n ${XS_SESSION_DIR-} && -n ${DISPLAY-} ]] || { xs_log "wine_start: start an X session first"; return 1; }
    _wine_export
    export EDGENOTE_WINE_DPI=${dpi:-96}
    local log=$XS_SESSION_DIR/wine-setup.log
    t0=$(_xs_now_us)
    xs_on_exit wine_stop

    # The prefix, with the registry set before any program of the tests
    # reads it; then that first server goes, so that Wine's own processes
    # (desktop, tray, services) start again with the final settings.
    t=$(_xs_now_us)
    # Bounded: with its prefix gone from under it, wineboot spins for good.
    TMPDIR=$WINE_TMPDIR timeout 120 wineboot -i >"$log" 2>&1 ||
        { xs_log "wine_start: wineboot -i failed"; sed 's/^/#   /' "$log" >&2; return 1; }
    WINE_BOOT_MS=$(_wine_ms "$t")
    _wine_registry "$dpi" >"$XS_SESSION_DIR/session.reg"
    local reg=$XS_SESSION_DIR/session.reg
    # Once in many sessions the first import after wineboot failed; it is
    # idempotent, so it is tried again before the session gives up.
    local try
    for try in 1 2 3; do
        TMPDIR=$WINE_TMPDIR wine regedit /S "Z:${reg//\//\\}" >>"$log" 2>&1 && break
        xs_log "wine_start: the registry import failed (try $try of 3)"
        (( try == 3 )) && { sed 's/^/#   /' "$log" >&2; return 1; }
        sleep 1
    done
    t=$(_xs_now_us)
    # -k ends the server and its processes and saves the registry; -w alone
    # would wait some 5 s for them to go idle.
    TMPDIR=$WINE_TMPDIR wineserver -k >>"$log" 2>&1
    TMPDIR=$WINE_TMPDIR wineserver -w >>"$log" 2>&1
    WINE_STOP_MS=$(_wine_ms "$t")

    # -f: in the foreground of our own background job, so that exactly it
    # is tracked and stopped; -p: it stays when the last client ends.
    TMPDIR=$WINE_TMPDIR wineserver -f -p </dev/null >"$XS_SESSION_DIR/wineserver.log" 2>&1 &
    WINE_SERVER_PID=$!
    _xs_track "$WINE_SERVER_PID" wineserver
    wait_until 10 _wine_server_up || { xs_log "wine_start: wineserver did not come up"; return 1; }

    {
        printf 'export WINEPREFIX=%q WINEARCH=%q WINEDEBUG=%q WINEDLLOVERRIDES=%q\n' \
            "$WINEPREFIX" "$WINEARCH" "$WINEDEBUG" "$WINEDLLOVERRIDES"
        # A client with another TMPDIR would not find the server and start its own.
        printf 'export TMPDIR=%q WINE_TMPDIR=%q EDGENOTE_WINE_SESSION=%q EDGENOTE_WINE_DPI=%q DISPLAY=%q\n' \
            "$WINE_TMPDIR" "$WINE_TMPDIR" "$EDGENOTE_WINE_SESSION" "$EDGENOTE_WINE_DPI" "$DISPLAY"
        printf 'export HOME=%q XDG_RUNTIME_DIR=%q XDG_CONFIG_HOME=%q XDG_CACHE_HOME=%q XDG_DATA_HOME=%q\n' \
            "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
        printf 'export LOCPATH=%q LANG=%q LC_ALL=%q\n' "$LOCPATH" "$LANG" "$LC_ALL"
        printf 'WINE_SERVER_PID=%q\n' "$WINE_SERVER_PID"
    } >"$XS_SESSION_DIR/wine.env"
    WINE_START_MS=$(_wine_ms "$t0")
    xs_log "wine on $DISPLAY up in ${WINE_START_MS} ms (wineboot ${WINE_BOOT_MS} ms, first server's stop ${WINE_STOP_MS} ms${dpi:+, ${dpi} dpi})"
}

wine_stop() {
    [[ ${EDGENOTE_WINE_SESSION-} == "${XS_SESSION_DIR-}" && -d ${WINEPREFIX-} ]] || return 0
    # -k ends this prefix's server, whichever started it (wineboot's, if the
    # set-up failed half-way, or ours), and every Wine process attached to it:
    # a test that hung, Wine's desktop and services. They would hold CTest's
    # pipes open.
    TMPDIR=$WINE_TMPDIR wineserver -k >/dev/null 2>&1
    [[ -n ${WINE_SERVER_PID-} ]] && wait_until 5 _xs_gone "$WINE_SERVER_PID"
    WINE_SERVER_PID=
}

# wine_run OUT PROG.exe ARGS...: run one program of the session with its
# output in the file OUT, never /dev/null: Wine writes to a character device
# a hundred times slower (20,000 lines: 0.09 s to a file, 0.12 s to a pipe,
# 9-12 s to /dev/null). Returns the program's status.
wine_run() {
    local out=$1
    shift
    TMPDIR=$WINE_TMPDIR wine "$@" </dev/null >"$out" 2>&1
}

# wine_app_start DIR PROG.exe ARGS...: app_start for a Windows program of the
# session (APP_PID is then the Windows process's own Unix process).
wine_app_start() {
    local dir=$1
    shift
    app_start "$dir" env TMPDIR="$WINE_TMPDIR" wine "$@"
}

# wine_window TITLE [TIMEOUT_S]: the viewable window with that exact title.
# Wine maps popups (WS_POPUP, no caption) override-redirect, so find_window,
# which looks for managed windows, does not see them.
wine_window() {
    local deadline=$(( $(_xs_now_us) + $(_xs_us "${2:-10}") )) w
    until w=$(xs_search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [[ -n $w ]]; do
        (( $(_xs_now_us) >= deadline )) && return 1
        sleep 0.02
    done
    printf '0x%x\n' "$w"
}

# popups: the viewable override-redirect children of the root, one a line
# (Wine's menus carry no _NET_WM_PID, so they are told apart by what is new).
popups() {
    local w
    for w in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        xwininfo -id "$w" | grep -q 'IsViewable' && echo "$w"
    done | sort
}

# px N: the program's 96-dpi number N in the pixels of a session at $dpi, as
# MulDiv rounds it.
px() { echo $(( ($1 * dpi + 48) / 96 )); }

# tool ARGS...: wintool.exe ($WINTOOL) in the session, what the scripts read
# and do the way Windows does; its errors go to $WINTOOL_LOG (default: none).
tool() { TMPDIR=$WINE_TMPDIR wine "$WINTOOL" "$@" </dev/null 2>>"${WINTOOL_LOG:-/dev/null}"; }
