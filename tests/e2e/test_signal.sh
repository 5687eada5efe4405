#!/usr/bin/env bash
# Logging out or shutting down ends the note with SIGTERM; a terminal that
# closes sends SIGHUP. Either way what was typed is saved and it ends cleanly.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

read -r sx sy <<<"$TAB_SURFACE"
for sig in TERM HUP; do
    note_start 'before\n' || { fail "$sig: note window appears"; continue; }
    pointer_to $((1180 + sx)) $((25 + sy))
    wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
    click_in "$NOTE_WID" 120 200
    xdotool key ctrl+End Return
    xdotool type --delay 20 "typed before $sig"
    kill -"$sig" "$APP_PID"
    check "$sig: the note ends" app_wait_exit 10
    check_eq "$sig: exit status" 0 "${APP_STATUS-}"
    printf 'before\ntyped before %s\n' "$sig" >"$XS_TEST_TMP/expected"
    check "$sig: what was typed is in Note.txt" cmp "$XS_TEST_TMP/expected" "$NOTE_DIR/Note.txt"
    app_stop
done

# The session may end while the start-up message box waits for an answer
# (here: no Note.txt): the program ends all the same, and creates the file.
note_launch
dialog=$(find_window "$APP_PID" 15 DIALOG)
if check "start-up box: a message box tells that Note.txt is missing" test -n "$dialog"; then
    kill -TERM "$APP_PID"
    check "start-up box: SIGTERM ends the note" app_wait_exit 10
    check_eq "start-up box: exit status" 0 "${APP_STATUS-}"
    check "start-up box: the empty note's Note.txt is created" test -f "$NOTE_DIR/Note.txt"
fi
app_stop
