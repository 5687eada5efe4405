#!/usr/bin/env bash
# foreground.sh CMD [ARGS...]: for `make run`. Runs CMD as the terminal's
# foreground job of its own, so that Ctrl-C reaches the note (which saves and
# ends) and not make, which would report the run as interrupted; an end by
# Ctrl-C counts as a normal end.
set -u
if [[ -t 0 ]]; then set -m; fi
"$@"
rc=$?
(( rc == 130 )) && rc=0
exit "$rc"
