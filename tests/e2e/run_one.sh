#!/usr/bin/env bash
# run_one.sh [--no-tray] [--compositor] [--wm=NAME] SCRIPT [ARGS...]: run an end-to-end
# script inside an X session of its own (options as for xsession_start) and
# exit with the script's status. The script joins the session with
# xsession_ensure.
set -u
opts=()
while [[ ${1-} == --* ]]; do opts+=("$1"); shift; done
if (( $# < 1 )); then
    echo "usage: $0 [--no-tray] [--compositor] [--wm=NAME] SCRIPT [ARGS...]" >&2
    exit 2
fi
script=$1
shift
unset XS_SESSION_DIR XS_SESSION_OWNER
source "$(dirname "$0")/xsession.sh"
xsession_start "${opts[@]}" || exit 1
# In the background, so that a TERM (a CTest timeout) is handled at once and
# the script is stopped with the session.
bash "$script" "$@" &
_xs_track $! "${script##*/}"
wait $!
