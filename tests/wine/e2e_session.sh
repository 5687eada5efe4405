#!/usr/bin/env bash
# edgenote.exe under Wine, end to end: the end of the session with two notes
# running, one of which cannot save, and one note per note file where a
# Note.txt (or its folder) is a symbolic link. Run by CTest inside
# session.sh; alone, it starts a session itself.
#
# Wine maps its drives onto the POSIX file system, so a link made here is
# what the program meets; Windows' own links (symbolic links, junctions) it
# resolves the same way, through GetFinalPathNameByHandle. As root Wine does
# not enforce the read-only attribute; the note refuses such a file itself.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ -n ${EDGENOTE_WINE_SESSION-} ]] || exec bash "$here/session.sh" bash "$0" "$@"
source "$here/../e2e/xsession.sh"
source "$here/wine.sh"
source "$EDGENOTE_WINE_SESSION/wine.env"
xsession_ensure || exit 1

EDGENOTE_EXE=${EDGENOTE_EXE:-$XS_BUILD/edgenote.exe}
dpi=$EDGENOTE_WINE_DPI
require "edgenote.exe is built ($EDGENOTE_EXE)" test -f "$EDGENOTE_EXE"

screen_w=$(( (XS_WIDTH * 96 + dpi / 2) / dpi ))
open_="$(px $((screen_w - 275))) $(px 25) $(px 275) $(px 435)"
read -r ox oy _ _ <<<"$open_"
spot_x=$(( $(px $((screen_w - 100))) + $(px 8) )) spot_y=$(( $(px 25) + $(px 30) ))

# note_in DIR TEXT: start the note in DIR, open it under the pointer and type
# TEXT where a click in the memo puts the caret (the end of the last line).
# Sets NOTE_PID and NOTE_WID; the newest note's tab is on top of the others.
note_in() {
    local before
    before=$(xs_search --onlyvisible --name '^Form1$' 2>/dev/null | sort)
    wine_app_start "$1" "$EDGENOTE_EXE"
    NOTE_PID=$APP_PID
    NOTE_WID=
    wait_until 20 eval '[[ -n $(comm -13 <(echo "$before") <(xs_search --onlyvisible --name "^Form1\$" 2>/dev/null | sort)) ]]' ||
        return 1
    NOTE_WID=$(printf '0x%x' "$(comm -13 <(echo "$before") <(xs_search --onlyvisible --name '^Form1$' | sort) | head -n1)")
    pointer_to 10 10
    pointer_to "$spot_x" "$spot_y"
    if ! wait_until 3 geometry_is "$NOTE_WID" "$open_"; then
        pointer_to $((spot_x + 1)) "$spot_y"   # a motion Wine gave the old window
        wait_until 5 geometry_is "$NOTE_WID" "$open_" || return 1
    fi
    click_at $((ox + $(px 100))) $((oy + $(px 200))) 1
    xdotool type --delay 30 "$2"
}

# ---- two notes, one unable to save (its refusal waiting in a box), and
# the user signs out

a=$(app_workdir) b=$(app_workdir)
printf 'kept\r\n' >"$a/Note.txt"
printf 'other\r\n' >"$b/Note.txt"
require "the first note starts and takes typing" note_in "$a" 'A-typed '
a_pid=$NOTE_PID
chmod a-w "$a/Note.txt"   # the read-only attribute, as Wine shows it
click_at $((ox + $(px 265))) $((oy + $(px 8))) 1   # "X"
refusal=$(wine_window 便條 10)
check "closing it reports the refusal in a box, which waits" test -n "$refusal"
require "a second note, in another folder, starts and takes typing" note_in "$b" 'B-typed '
b_pid=$NOTE_PID
pointer_to 10 10
t0=$(_xs_now_us)
check "signing out does not wait for anyone" \
    timeout 60 env TMPDIR="$WINE_TMPDIR" wine wineboot --end-session
xs_log "measured ($dpi dpi): wineboot --end-session took $(( ($(_xs_now_us) - t0) / 1000 )) ms"
APP_PID=$a_pid
check "the note that cannot save ends" app_wait_exit 10
check_eq "with status 0" 0 "${APP_STATUS:-none}"
APP_PID=$b_pid
check "the other note ends" app_wait_exit 10
check_eq "the other note is saved" "$(printf 'otherB-typed \r\n' | od -c)" "$(od -c <"$b/Note.txt")"
check "the refusal's box is gone" eval '! xwininfo -id "$refusal" 2>/dev/null | grep -q IsViewable' 
check_eq "the read-only Note.txt keeps its bytes" "$(printf 'kept\r\n' | od -c)" "$(od -c <"$a/Note.txt")"
kept=("$a"/Note.recovered-*.txt)
check_eq "one recovery file beside it" 1 "$(compgen -G "$a/Note.recovered-*.txt" | wc -l)"
check_eq "it holds what was typed (UTF-8 with a byte-order mark, CRLF)" \
    "$(printf '\xef\xbb\xbfkeptA-typed \r\n' | od -c)" "$(od -c <"${kept[0]}")"
check_eq "nothing else is left beside the note" "$(printf 'Note.txt\n%s\n' "${kept[0]##*/}" | sort)" \
    "$(ls -A "$a" | sort)"

# The next start in that folder says where the text is.
wine_app_start "$a" "$EDGENOTE_EXE"
box=$(wine_window 便條 20)
if check "the next start shows a message" test -n "$box"; then
    screenshot "$XS_SCREENS/wine-session-recovered-$dpi.png"
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || click_in "$box" 10 10
fi
check "the note then comes up" wait_until 20 eval '[[ -n $(wine_window Form1 1) ]]'
check "the recovery file is still there" test -f "${kept[0]}"
app_stop
chmod u+w "$a/Note.txt"

# ---- one note per note file, whatever name leads to it

c=$(app_workdir)
printf 'shared\r\n' >"$c/Note.txt"
require "a note starts" note_in "$c" ''
c_pid=$NOTE_PID
pointer_to 10 10
before=$(stat -c '%i %Y %s' "$c/Note.txt")
# second_start NAME DIR: a start in DIR while that note runs says so and ends.
second_start() {
    wine_app_start "$2" "$EDGENOTE_EXE"
    local second=$APP_PID box
    box=$(wine_window 便條 20)
    if check "$1: a second start says a note is already open" test -n "$box"; then
        screenshot "$XS_SCREENS/wine-second-$1-$dpi.png"
        xdotool windowactivate --sync "$box" key Return 2>/dev/null || click_in "$box" 10 10
    fi
    APP_PID=$second
    check "$1: and ends" app_wait_exit 10
    APP_PID=$c_pid
    check "$1: the first note runs on" app_running "$c_pid"
    check_eq "$1: its Note.txt was not touched" "$before" "$(stat -c '%i %Y %s' "$c/Note.txt")"
}
d=$(app_workdir)
ln -s "$c/Note.txt" "$d/Note.txt"
second_start note-txt-link "$d"
check_eq "note-txt-link: the link is as it was" "$c/Note.txt" "$(readlink "$d/Note.txt")"
ln -s "$c" "$XS_TEST_TMP/folder-link"
second_start folder-link "$XS_TEST_TMP/folder-link"
app_stop
