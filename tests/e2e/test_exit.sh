#!/usr/bin/env bash
# The popup menu's last item "離開" ends the program cleanly and leaves the
# memo in Note.txt: a prepared file keeps its bytes, whatever its encoding and
# line ends; an edit is written out.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

read -r sx sy <<<"$TAB_SURFACE"

# exit_by_menu NAME: right-click the tab's surface, pick the last item by
# keyboard. The pointer there opens the note first; the click waits for that,
# and lands on the surface of the open note (the same screen spot).
exit_by_menu() {
    pointer_to $((1180 + sx)) $((25 + sy))
    wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
    xdotool click 3
    wait_until 5 popup_open "$APP_PID" || { echo "no popup menu"; return 1; }
    screenshot "$XS_SCREENS/menu-$1.png"
    xdotool key Up Return
    app_wait_exit 10 || { echo "still running 10 s after 離開"; return 1; }
}

big5=$(printf '便條紙\r\n第二行\r\n' | iconv -f UTF-8 -t BIG5 | od -An -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
# name | Note.txt bytes (printf %b)
cases=(
    "ascii-lf|hello memo\nsecond line\n"
    "ascii-crlf|hello memo\r\nsecond line\r\n"
    "no-final-newline|one line"
    "utf8|便條紙\n第二行\n"
    "utf8-bom-crlf|\xef\xbb\xbf便條紙\r\n第二行\r\n"
    "big5-crlf|$big5"
)
for row in "${cases[@]}"; do
    name=${row%%|*} bytes=${row#*|}
    note_start "$bytes" || { fail "$name: note window appears"; continue; }
    printf '%b' "$bytes" >"$XS_TEST_TMP/expected"
    if check "$name: 離開 in the popup menu ends the program" exit_by_menu "$name"; then
        check_eq "$name: exit status" 0 "$APP_STATUS"
        check "$name: Note.txt keeps its bytes" cmp "$XS_TEST_TMP/expected" "$NOTE_DIR/Note.txt"
    fi
    app_stop
done

# No Note.txt: a message box says so; once it is closed, exiting writes the
# file with the (empty) memo.
note_launch
dialog=$(find_window "$APP_PID" 15 DIALOG)
if check "no-file: a message box tells that Note.txt is missing" test -n "$dialog"; then
    screen_settled
    screenshot "$XS_SCREENS/no-file-message.png"
    xdotool windowfocus --sync "$dialog" key Return
fi
if check "no-file: the note comes up" note_window; then
    pointer_to $((1180 + sx)) $((25 + sy))
    wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
    if check_eq "no-file: after the message box the pointer on the tab opens the note in place" \
            "$NOTE_GEOMETRY" "$(win_geometry "$NOTE_WID")"; then
        if check "no-file: 離開 ends the program" exit_by_menu no-file; then
            check_eq "no-file: exit status" 0 "$APP_STATUS"
            check "no-file: Note.txt exists afterwards" test -f "$NOTE_DIR/Note.txt"
            check_eq "no-file: Note.txt holds the empty memo" 0 "$(stat -c %s "$NOTE_DIR/Note.txt" 2>/dev/null)"
        fi
    else
        skip "no-file: exit and the new Note.txt" "the menu cannot be reached on the misplaced note"
    fi
fi
app_stop

# An edit made in the memo is what 離開 writes.
note_start 'first line\n' || fail "edit: note window appears"
pointer_to $((1180 + sx)) $((25 + sy))           # the tab's surface: opens the note
wait_geometry "$NOTE_WID" "$NOTE_GEOMETRY"
click_in "$NOTE_WID" 120 200                     # inside the memo
xdotool key ctrl+End Return
xdotool type --delay 20 'typed here'
if check "edit: 離開 ends the program" exit_by_menu edit; then
    check_eq "edit: exit status" 0 "$APP_STATUS"
    printf 'first line\ntyped here\n' >"$XS_TEST_TMP/expected"
    check "edit: Note.txt holds the old line and the typed one, LF kept" \
        cmp "$XS_TEST_TMP/expected" "$NOTE_DIR/Note.txt"
fi
app_stop
