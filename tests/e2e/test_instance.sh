#!/usr/bin/env bash
# One note per note file: a second start where a note already runs says so
# in a message box and ends, leaving the first note and its Note.txt alone;
# the same folder reached through a symbolic link counts as the same, and so
# does a Note.txt that is a link to the running note's file; another folder
# gets a note of its own; once the first note has ended the folder is free
# again.
set -u -o pipefail
source "$(dirname "$0")/edgenote.sh"

read -r sx sy <<<"$TAB_SURFACE"

note_start 'first note\n' || { fail "the first note comes up"; exit 1; }
first_pid=$APP_PID first_wid=$NOTE_WID first_dir=$NOTE_DIR
real_dir=$(realpath "$first_dir")
stat -c '%i %Y %s' "$first_dir/Note.txt" >"$XS_TEST_TMP/before"
# One file name per line: nothing may be added beside the note.
listing() { ls -A "$first_dir"; }
listing >"$XS_TEST_TMP/listing"

# second_start NAME DIR: start the program in DIR while the first note runs;
# it must show a message box naming the folder, then end with status 0.
second_start() {
    local name=$1 dir=$2 box
    app_start "$dir" "$EDGENOTE"
    box=$(find_window "$APP_PID" 15 DIALOG)
    if check "$name: a message box says a note is already running" test -n "$box"; then
        screen_settled
        screenshot "$XS_SCREENS/instance-$name.png"
        check "$name: the message names the folder" grep -qF "「$real_dir」" "$APP_LOG"
        check_eq "$name: the second start shows no note window" "" "$(find_window "$APP_PID" 0 '!DIALOG')"
        xdotool windowfocus --sync "$box" key Return
    fi
    check "$name: the second start ends once the message is answered" app_wait_exit 10
    check_eq "$name: exit status" 0 "${APP_STATUS-}"
    app_stop
    check "$name: the first note still runs" app_running "$first_pid"
    check_eq "$name: the first note is still the tab at its place" "$TAB_GEOMETRY" "$(win_geometry "$first_wid")"
    check_eq "$name: Note.txt was not touched" "$(<"$XS_TEST_TMP/before")" \
        "$(stat -c '%i %Y %s' "$first_dir/Note.txt")"
    check_eq "$name: nothing was added beside Note.txt" "$(<"$XS_TEST_TMP/listing")" "$(listing)"
}

second_start same-folder "$first_dir"
ln -s "$first_dir" "$XS_TEST_TMP/link"
second_start through-a-link "$XS_TEST_TMP/link"

# One note per note file: another folder whose Note.txt is a symbolic link to
# the running note's file (directly, or through a link to its folder) reaches
# the same file, and is refused as the same folder is.
for how in direct via-folder-link; do
    other=$(app_workdir)
    target=$first_dir/Note.txt
    [[ $how == via-folder-link ]] && target=$XS_TEST_TMP/link/Note.txt
    ln -s "$target" "$other/Note.txt"
    second_start "note-txt-link-$how" "$other"
    check "note-txt-link-$how: the message names the link" grep -qF "「$(realpath "$other")/Note.txt」連到" "$APP_LOG"
    check_eq "note-txt-link-$how: the link is as it was" "$target" "$(readlink "$other/Note.txt")"
    check_eq "note-txt-link-$how: nothing was added beside the link" Note.txt "$(ls -A "$other")"
done

# Another folder: a note of its own, with the first one still running.
note_start 'other folder\n'
if check "another folder: its note comes up" test -n "$NOTE_WID"; then
    check "another folder: both notes run" app_running "$first_pid"
    kill -TERM "$APP_PID"
    check "another folder: its note ends on SIGTERM" app_wait_exit 10
fi
app_stop

# What is typed into the first note is still saved at its end: the second
# starts did not disturb it.
pointer_to $((1180 + sx)) $((25 + sy))
wait_geometry "$first_wid" "$NOTE_GEOMETRY"
click_in "$first_wid" 120 200
xdotool key ctrl+End Return
xdotool type --delay 20 'typed later'
kill -TERM "$first_pid"
APP_PID=$first_pid
check "first note: ends on SIGTERM" app_wait_exit 10
printf 'first note\ntyped later\n' >"$XS_TEST_TMP/expected"
check "first note: what was typed is in Note.txt" cmp "$XS_TEST_TMP/expected" "$first_dir/Note.txt"
app_stop

# The folder is free again once its note has ended.
app_start "$first_dir" "$EDGENOTE"
if check "after the first note: a new start in its folder brings up the note" \
        note_window; then
    kill -TERM "$APP_PID"
    check "after the first note: it ends on SIGTERM" app_wait_exit 10
fi
app_stop
