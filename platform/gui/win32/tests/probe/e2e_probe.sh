#!/usr/bin/env bash
# The Wine harness end to end: the probe (a plain Win32 stand-in for the tab,
# probe.cpp) on the session's desktop, read back from X and through its own
# report, then ended from its tray menu. Run by CTest inside session.sh (at
# the session's DPI: 96, or 144 for win32.probe.e2e_dpi144); alone, it starts
# a session itself.
#
# What Wine 8.0 does here that the Win32 backend's own tests must allow for
# (measured on Xvfb + openbox + tint2):
# - CreateRoundRectRgn(0,0,100,50,30,30) has the box 0,0,99,49 already in
#   GDI (GetRgnBox), so the X shape's extents are 99x49: the right-most
#   column and the bottom row are cut too. Check rounding by corners and
#   middle, not by the extents.
# - A WS_POPUP window is override-redirect: unmanaged, no _NET_WM_STATE (no
#   _NET_WM_STATE_ABOVE for WS_EX_TOPMOST, none for SKIP_TASKBAR). Owned, it
#   gets WM_TRANSIENT_FOR its owner and _NET_WM_WINDOW_TYPE_DIALOG. Being on
#   top shows in the stacking order and the pixels: it stays above a managed
#   window mapped after it.
# - Layered alpha 175 is _NET_WM_WINDOW_OPACITY 0xafafafaf.
# - The tray icon is a window of explorer.exe (Wine's shell), not of the
#   program, docked over XEmbed; Wine asks for the small icon size plus 4
#   (20x20 at 96 dpi, 28x28 at 144). Its input is routed by Wine's own idea
#   of the tray's windows, which goes wrong when the tray resizes them (see
#   wine_tray_start in ../wine.sh). TrackPopupMenuEx's menu is
#   override-redirect with no _NET_WM_PID.
# - LogPixels 144: GetDpiForSystem, GetDpiForWindow and LOGPIXELSX say 144;
#   nothing is stretched, a window made 100x50 is 100x50 on X. Every
#   process is per-monitor aware (v1) from its start, with or without a
#   manifest. Wine 8 does not know PER_MONITOR_AWARE_V2
#   (IsValidDpiAwarenessContext says no), so the manifest's PerMonitorV2 is
#   not honoured; SetProcessDpiAwarenessContext exists, refuses PMv2 with
#   ERROR_INVALID_PARAMETER and every other value with ERROR_ACCESS_DENIED
#   (already set). So the program scales by GetDpiForWindow itself.
# - The embedded manifest (RT_MANIFEST 1) is read: its common-controls
#   dependency loads comctl32 6 from winsxs (whose DllGetVersion still
#   answers 5).
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_tests=$(cd "$here/../../../../../tests/wine" && pwd)   # the Wine session and its helpers
[[ -n ${EDGENOTE_WINE_SESSION-} ]] || exec bash "$wine_tests/session.sh" bash "$0" "$@"
source "$wine_tests/../e2e/xsession.sh"
source "$wine_tests/wine.sh"
source "$EDGENOTE_WINE_SESSION/wine.env"
xsession_ensure || exit 1

PROBE=${PROBE:-$XS_BUILD/platform/gui/win32/tests/wine_probe.exe}
PROBE_NOMANIFEST=${PROBE_NOMANIFEST:-$XS_BUILD/platform/gui/win32/tests/wine_probe_nomanifest.exe}
dpi=$EDGENOTE_WINE_DPI
SKY_BLUE="166 202 240"
require "the probe is built ($PROBE)" test -f "$PROBE"

report() { sed -n "s/^$2=//p" "$1" | head -n1; }   # FILE KEY -> value
report_all() { sed -n "s/^$2=//p" "$1" | tr '\n' ' '; }
measured() { xs_log "measured ($dpi dpi): $*"; }
rounded() {   # WID: the shape leaves out every corner and keeps the middle
    local g=($(win_geometry "$1")) c
    for c in "0 0" "$((g[2] - 1)) 0" "0 $((g[3] - 1))" "$((g[2] - 1)) $((g[3] - 1))"; do
        shape_covers "$1" $c && { echo "corner $c is inside the shape"; return 1; }
    done
    shape_covers "$1" $((g[2] / 2)) $((g[3] / 2)) || { echo "the middle is outside the shape"; return 1; }
}

# ---- the emulator passes the status and the output of a GUI program on
out=$(bash "$wine_tests/run.sh" "$PROBE" --report --status=7)
check_eq "run.sh passes the program's status on" 7 "$?"
check_eq "run.sh passes a GUI program's standard output on" 1 "$(report <(echo "$out") ready)"

# ---- the tab
t0=$(_xs_now_us)
wine_app_start "$(app_workdir)" "$PROBE"
probe_pid=$APP_PID probe_log=$APP_LOG
wid=$(wine_window "probe tab" 20)
require "the tab is mapped" test -n "$wid"
measured "start to mapped tab $(( ($(_xs_now_us) - t0) / 1000 )) ms (the session's first Wine process pays 0.5 s more)"
require "the probe reports" wait_until 10 grep -q '^ready=1' "$probe_log"

check_eq "X: the tab's place and size" "1180 25 100 50" "$(win_geometry "$wid")"
check_eq "Win32: GetWindowRect says the same" "1180 25 100 50" "$(report "$probe_log" window_rect)"
check "X: the tab is override-redirect (WS_POPUP)" eval "xwininfo -id $wid | grep -q 'Override Redirect State: yes'"
check_eq "X: opacity is alpha 175" 0xafafafaf "$(win_opacity "$wid")"
check "X: the shape cuts the corners and keeps the middle" rounded "$wid"
measured "shape extents $(xwininfo -shape -id "$wid" | awk '/Window shape extents:/ {print $NF}')," \
    "GDI region box '$(report "$probe_log" region_made_box)', _NET_WM_STATE '$(win_state "$wid")'," \
    "type $(win_type "$wid"), transient for $(xprop -id "$wid" WM_TRANSIENT_FOR | awk '{print $NF}')"
check_rgb "the tab is painted sky blue" "$SKY_BLUE" "$(pixel 1230 50)"

# ---- on top: a managed window mapped later over the tab stays below it
over_dir=$(app_workdir)
app_start "$over_dir" xmessage -name probe_over -geometry 300x100+1000+0 over
over_pid=$APP_PID
wait_until 10 _xs_viewable_class probe_over
over=$(xs_search --onlyvisible --classname '^probe_over$' | head -n1)
check "a window is mapped over the tab" test -n "$over"
check_rgb "the tab stays on top of it" "$SKY_BLUE" "$(pixel 1230 50)"
screenshot "$XS_SCREENS/wine-probe-$dpi.png"
APP_PID=$over_pid app_stop

# ---- DPI: what the program is told, with and without its manifest
check_eq "Win32: GetDpiForSystem is the prefix's LogPixels" "$dpi" "$(report "$probe_log" dpi_system)"
check_eq "Win32: GetDpiForWindow is the prefix's LogPixels" "$dpi" "$(report "$probe_log" dpi_window)"
check_eq "Win32: the manifest loads common controls 6" 1 \
    "$(report "$probe_log" comctl32_path | grep -c 'winsxs.*common-controls.*6\.0')"
bare=$EDGENOTE_WINE_SESSION/probe-bare.$$
wine_run "$bare" "$PROBE_NOMANIFEST" --report --aware=pmv2
check_eq "Win32 without a manifest: GetDpiForWindow is still $dpi" "$dpi" "$(report "$bare" dpi_window)"
check_eq "Win32 without a manifest: common controls 5" 1 "$(report "$bare" comctl32_path | grep -ci 'system32')"
measured "awareness $(report "$probe_log" awareness) with the manifest, $(report "$bare" awareness) without;" \
    "context is PMv2: $(report "$probe_log" context_is_pmv2); PMv2 valid: $(report "$bare" pmv2_valid);" \
    "SetProcessDpiAwarenessContext(PMv2) -> $(report "$bare" set_awareness_ok) error $(report "$bare" set_awareness_error);" \
    "metrics (small icon, caption, menu, scroll bar) $(report "$probe_log" metrics_smicon_caption_menu_vscroll);" \
    "menu font $(report "$probe_log" menu_font)"
rm -f "$bare"

# ---- the tray icon and its menu
tray=$(tray_icon_geometry "" 10)
check "the tray icon is docked" test -n "$tray"
read -r tx ty tw th <<<"${tray:-0 0 0 0}"
check "it lies in the tray at the bottom" test "$ty" -ge 700 -a "$tw" -gt 0
measured "tray icon $tray"
before=$(popups)
click_at $((tx + tw / 2)) $((ty + th / 2)) 3
new_popup() { menu=$(comm -13 <(echo "$before") <(popups) | head -n1); [[ -n $menu ]]; }
menu=
wait_until 10 new_popup
check "a right click on it opens the menu" test -n "$menu" ||
    xs_log "tray messages the probe had: $(report_all "$probe_log" tray_event); pointer: $(xdotool getmouselocation); icon: $(tray_icon_geometry "" 1)"
if [[ -n $menu ]]; then
    g=($(win_geometry "$menu"))
    measured "tray menu at ${g[*]}"
    screenshot "$XS_SCREENS/wine-probe-menu-$dpi.png"
    click_at $((g[0] + g[2] / 2)) $((g[1] + g[3] / 2)) 1   # its one item, 離開
fi
APP_PID=$probe_pid
check "離開 ends the probe" app_wait_exit 10
check_eq "with status 0" 0 "${APP_STATUS:-none}"
check "its tray icon goes with it" wait_until 5 eval '! _xs_tray_icon'
