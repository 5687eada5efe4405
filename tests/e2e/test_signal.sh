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
