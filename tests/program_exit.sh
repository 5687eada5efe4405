#!/usr/bin/env bash
# program_exit.sh PROGRAM: the program itself, started in a scratch folder,
# ends with 0 and saves when the session sends SIGTERM: offscreen, and on a
# private X display (Xvfb, openbox) where one can be had. Built with the
# sanitizers (make sanitize), it also ends with nothing leaked.
set -u -o pipefail
program=$1
XS_NO_XSESSION=1
source "$(dirname "$0")/e2e/xsession.sh"

# ends_saving NAME: the note in a fresh folder ends with 0 on SIGTERM and
# writes the (empty) note it was started without.
ends_saving() {
    local dir
    dir=$(app_workdir)
    app_start "$dir" "$program"
    wait_until 20 app_catches_term || { echo "$1: the program never caught SIGTERM: $(cat "$APP_LOG")"; return 1; }
    kill -TERM "$APP_PID"
    app_wait_exit 30 || { echo "$1: still running 30 s after SIGTERM"; return 1; }
    [[ $APP_STATUS == 0 ]] || { echo "$1: exit status $APP_STATUS: $(tail -n 30 "$APP_LOG")"; return 1; }
    ! grep -q 'LeakSanitizer\|AddressSanitizer\|runtime error' "$APP_LOG" || { echo "$1: $(cat "$APP_LOG")"; return 1; }
    [[ -f $dir/Note.txt ]] || { echo "$1: Note.txt was not written"; return 1; }
}

QT_QPA_PLATFORM=offscreen check "offscreen: SIGTERM ends the note with 0, saved, nothing leaked" ends_saving offscreen
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    unset XS_SESSION_DIR
    xsession_start --no-tray 2>"$XS_TEST_TMP/session.log" || { cat "$XS_TEST_TMP/session.log" >&2; exit 1; }
    # libxkbcommon-x11 hands strndup names it does not end, which the
    # sanitizers' strict string checks take for an overflow of ours.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0 \
        check "on X: SIGTERM ends the note with 0, saved, nothing leaked" ends_saving x11
else
    skip "on X" "no Xvfb and openbox here"
fi
