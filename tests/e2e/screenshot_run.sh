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
# The desktop and the program get process groups of their own, so Ctrl-C
# reaches only this script: it ends the note first (which saves) and the
# desktop after. Were the X server interrupted too, the note could lose its
# display before saving. What the session reports is shown if it fails.
set -m
xsession_start "${opts[@]}" 2>"$XS_TEST_TMP/session.log" || { cat "$XS_TEST_TMP/session.log" >&2; exit 1; }
# The program keeps this terminal for its output.
"$@" </dev/null &
pid=$!
set +m
_xs_track "$pid" "${1##*/}"

if ! wid=$(find_window "$pid" 20); then
    echo "screenshot_run: no window from $1 within 20 s" >&2
    _xs_alive "$pid" || { wait "$pid"; exit; }
    exit 1
fi
# A message box at start (no Note.txt yet, or a note already running in this
# folder) cannot be answered on a virtual display: keep a picture of it,
# answer it, and go on to the note itself, if there is one.
if [[ $(win_type "$wid") == DIALOG ]]; then
    screen_settled 5
    screenshot "${shot%.png}-message.png" && echo "screenshot: ${shot%.png}-message.png (the message at start)"
    xdotool windowfocus --sync "$wid" key Return
    # The note comes up, or the program ends (a note already runs in this folder).
    note_or_gone() { ! _xs_alive "$pid" || find_window "$pid" 0 '!DIALOG'; }
    wait_until 20 note_or_gone
    _xs_alive "$pid" || { wait "$pid"; exit; }
    wid=$(find_window "$pid" 0 '!DIALOG') || { echo "screenshot_run: no note window after the message" >&2; exit 1; }
fi
screen_settled 5
screenshot "$shot" || exit 1
echo "screenshot: $shot (the note at $(win_geometry "$wid"))"
echo "the note runs on a virtual display (DISPLAY=$DISPLAY); stop it with Ctrl-C"
wait "$pid"
