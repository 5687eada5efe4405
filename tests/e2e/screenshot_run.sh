#!/usr/bin/env bash
# screenshot_run.sh [--compositor] [PROGRAM [ARGS...]]: for `make run` on a
# machine without a display. Starts a virtual desktop, runs the program
# (build/edgenote by default) in the current directory, writes
# build/screenshot.png once its window is drawn and says where, then keeps the
# program running until it ends or Ctrl-C; the desktop goes with it.
set -u
unset XS_SESSION_DIR XS_SESSION_OWNER
source "$(dirname "$0")/xsession.sh"

opts=()
[[ ${1-} == --compositor ]] && { opts+=(--compositor); shift; }
(( $# )) || set -- "$XS_BUILD/edgenote"
shot=${XS_SCREENSHOT:-$XS_BUILD/screenshot.png}

[[ -x $1 ]] || command -v "$1" >/dev/null || { echo "screenshot_run: no program $1 (build it first)" >&2; exit 2; }
xsession_start "${opts[@]}" || exit 1

# The program keeps this terminal for its output.
"$@" </dev/null &
pid=$!
_xs_track "$pid" "${1##*/}"

if ! wid=$(find_window "$pid" 20); then
    echo "screenshot_run: no window from $1 within 20 s" >&2
    _xs_alive "$pid" || { wait "$pid"; exit; }
    exit 1
fi
# A first start without Note.txt reports it in a message box that nobody can
# answer on a virtual display: keep a picture of it, answer it, and go on to
# the note itself.
if [[ $(win_type "$wid") == DIALOG ]]; then
    screen_settled 5
    screenshot "${shot%.png}-message.png" && echo "screenshot: ${shot%.png}-message.png (the start-up message)"
    xdotool windowfocus --sync "$wid" key Return
    wid=$(find_window "$pid" 20 '!DIALOG') || { echo "screenshot_run: no note window after the message" >&2; exit 1; }
fi
screen_settled 5
screenshot "$shot" || exit 1
echo "screenshot: $shot (window $wid at $(win_geometry "$wid"))"
echo "running on DISPLAY=$DISPLAY until the program ends or Ctrl-C"
wait "$pid"
