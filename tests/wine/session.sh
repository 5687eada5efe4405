#!/usr/bin/env bash
# session.sh [--dpi N] [--no-tray] COMMAND [ARGS...]: run COMMAND (e.g. ctest)
# with a private Wine on a private X desktop (Xvfb, openbox, tint2), and stop
# exactly what was started when it ends, is interrupted or times out.
#
# Every Wine process COMMAND starts through run.sh (CTest's emulator for the
# Windows build) joins this session's prefix and server, and so starts warm.
# --dpi N sets the prefix's LogPixels before any program runs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
usage() { echo "usage: $0 [--dpi N] [--no-tray] COMMAND [ARGS...]" >&2; exit 2; }
wopts=() tray=1
while [[ ${1-} == --* ]]; do
    case $1 in
        --dpi) (( $# >= 2 )) || usage; wopts+=(--dpi "$2"); shift 2 ;;
        --dpi=*) wopts+=("$1"); shift ;;
        --no-tray) tray=0; shift ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
(( $# )) || usage
# Always a session of our own, even when started from inside another one.
unset XS_SESSION_DIR XS_SESSION_OWNER EDGENOTE_WINE_SESSION
source "$here/../e2e/xsession.sh"
source "$here/wine.sh"
# The tray is started by wine_tray_start, set up for Wine.
xsession_start --no-tray || exit 1
wine_start "${wopts[@]}" || exit 1
if (( tray )); then wine_tray_start || exit 1; fi
# In the background, so that a TERM (a CTest timeout) is handled at once.
"$@" &
_xs_track $! "${1##*/}"
wait $!
