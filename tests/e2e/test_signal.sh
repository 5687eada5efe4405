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

# ---- A note that cannot be saved (its Note.txt made read-only once the text
# is typed): nobody is there to answer a box at a session's end, so nothing
# waits. What was typed goes to a recovery file beside Note.txt, which keeps
# its bytes, and the next start in the folder brings up a message about it.

# recovered: the one recovery file beside the note, its bytes the typed text
# as a new file has it (UTF-8 with a byte-order mark).
recovered() {
    local files=("$NOTE_DIR"/Note.recovered-*.txt)
    (( ${#files[@]} == 1 )) && [[ -f ${files[0]} ]] || { echo "recovery files: ${files[*]}"; return 1; }
    printf '\xef\xbb\xbfkept\n%s\n' "$1" | cmp - "${files[0]}"
}
# unsaved_note TEXT: a note of "kept\n" with TEXT typed on a line of its own,
# then its Note.txt made read-only.
unsaved_note() {
    note_start 'kept\n' || return 1
    pointer_to $((1180 + sx)) $((25 + sy))
    wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
    click_in "$NOTE_WID" 120 200
    xdotool key ctrl+End Return
    xdotool type --delay 20 "$1"
    chmod a-w "$NOTE_DIR/Note.txt"
}
kept_as_it_was() { printf 'kept\n' | cmp - "$NOTE_DIR/Note.txt"; }

for sig in TERM HUP; do
    unsaved_note "typed before $sig" || { fail "unsaved $sig: note window appears"; continue; }
    kill -"$sig" "$APP_PID"
    check "unsaved $sig: the note ends at once" app_wait_exit 10
    check_eq "unsaved $sig: exit status" 0 "${APP_STATUS-}"
    check "unsaved $sig: Note.txt keeps its bytes" kept_as_it_was
    check "unsaved $sig: what was typed is in a recovery file beside it" recovered "typed before $sig"
    app_stop
done

# The user pressed "X", the refusal waits in its box, and then the session ends.
if unsaved_note 'typed, then X'; then
    click_in "$NOTE_WID" 265 8
    box=$(find_window "$APP_PID" 10 DIALOG)
    check "box: closing the read-only note reports the refusal in a box" test -n "$box"
    kill -TERM "$APP_PID"
    check "box: SIGTERM ends the note though the box waits" app_wait_exit 10
    check "box: Note.txt keeps its bytes" kept_as_it_was
    check "box: what was typed is in a recovery file" recovered 'typed, then X'
else
    fail "box: note window appears"
fi
app_stop

# The next start in that folder tells where the text went.
app_start "$NOTE_DIR" "$EDGENOTE"
box=$(find_window "$APP_PID" 15 DIALOG)
if check "next start: a message box comes up" test -n "$box"; then
    screen_settled
    screenshot "$XS_SCREENS/recovered-message.png"
    xdotool windowfocus --sync "$box" key Return
    check "next start: then the note comes up" note_window
fi
check "next start: the recovery file is still there" recovered 'typed, then X'
app_stop

# Last, as it takes the display with it: the X server goes away under an
# unsavable note (the end of an X session, often before any SIGTERM).
if unsaved_note 'typed before the display went'; then
    kill -TERM "$XS_XVFB_PID"
    check "display gone: the note ends" app_wait_exit 10
    check "display gone: Note.txt keeps its bytes" kept_as_it_was
    check "display gone: what was typed is in a recovery file" recovered 'typed before the display went'
else
    fail "display gone: note window appears"
fi
app_stop
