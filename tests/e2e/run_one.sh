#!/usr/bin/env bash
# run_one.sh SCRIPT [ARGS...]: run an end-to-end script inside an X session of
# its own and exit with the script's status. The script joins the session with
# xsession_ensure.
set -u
if (( $# < 1 )); then
    echo "usage: $0 SCRIPT [ARGS...]" >&2
    exit 2
fi
script=$1
shift
unset XS_SESSION_DIR XS_SESSION_OWNER
source "$(dirname "$0")/xsession.sh"
xsession_start || exit 1
# In the background, so that a TERM (a CTest timeout) is handled at once and
# the script is stopped with the session.
bash "$script" "$@" &
_xs_track $! "${script##*/}"
wait $!
