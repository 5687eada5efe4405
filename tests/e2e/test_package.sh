#!/usr/bin/env bash
# The Debian package, without installing it on this machine: CPack builds it
# from the build tree; its fields, dependencies and file list are what a
# desktop needs; lintian finds nothing to warn about; and the program, started
# by its desktop entry's Exec line with a scratch home folder, keeps its note
# in ~/Note.txt.
#
#   test_package.sh   (XS_BUILD: the build tree; CPACK: cpack, if not on PATH)
set -u -o pipefail
source "$(dirname "$0")/xsession.sh"

CPACK=${CPACK:-cpack}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$XS_BUILD/CMakeCache.txt")
arch=$(dpkg --print-architecture)
out=$XS_TEST_TMP/deb
deb=$out/edgenote_${version}_${arch}.deb

require "cpack builds the package" \
    "$CPACK" -G DEB --config "$XS_BUILD/CPackConfig.cmake" -B "$out"
require "it is named edgenote_<version>_<arch>.deb ($deb)" test -f "$deb"

# ---- Fields

field() { dpkg-deb -f "$deb" "$1"; }
check_eq "Package" edgenote "$(field Package)"
check_eq "Version" "$version" "$(field Version)"
check_eq "Architecture" "$arch" "$(field Architecture)"
check_eq "Section" utils "$(field Section)"
check "Maintainer is a name and an address" grep -Eq '^.+ <[^@ ]+@[^> ]+>$' <<<"$(field Maintainer)"
check "Description has a synopsis and a long text" test "$(field Description | wc -l)" -gt 3
depends=$(field Depends)
# From dpkg-shlibdeps: the libraries the program links, with versions.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    check "Depends on $lib (with a version)" grep -Eq "(^|, )${lib//+/\\+} \(>= [^)]+\)" <<<"$depends"
done
# What the program loads at run time, which no linker sees.
check "Depends on Qt's X11 platform plugin" grep -Eq '(^|, )qt6-qpa-plugins(,|$)' <<<"$depends"
check "Depends on a Chinese font" grep -Eq '(^|, )fonts-noto-cjk \| fonts-wqy-zenhei(,|$)' <<<"$depends"
check "Depends on Qt's own texts in Chinese" grep -Eq '(^|, )qt6-translations-l10n(,|$)' <<<"$depends"
check_eq "Recommends Qt's Wayland platform plugin (Wayland without XWayland)" qt6-wayland "$(field Recommends)"

# ---- Files

cat >"$XS_TEST_TMP/expected-files" <<'EOF'
-rw-r--r-- root/root ./etc/xdg/autostart/edgenote.desktop
-rwxr-xr-x root/root ./usr/bin/edgenote
-rw-r--r-- root/root ./usr/share/applications/edgenote.desktop
-rw-r--r-- root/root ./usr/share/doc/edgenote/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/edgenote/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/edgenote.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/edgenote.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/edgenote.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/edgenote.svg
-rw-r--r-- root/root ./usr/share/man/man1/edgenote.1.gz
EOF
listing=$(dpkg-deb -c "$deb")
check_eq "the package's files, their modes and owners" "$(<"$XS_TEST_TMP/expected-files")" \
    "$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$listing" | LC_ALL=C sort -k3)"
check_eq "every directory is root's and 0755" "" \
    "$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$listing")"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$XS_TEST_TMP/conffiles" 2>/dev/null
check_eq "the autostart entry is a configuration file (kept if the user changed it)" \
    /etc/xdg/autostart/edgenote.desktop "$(<"$XS_TEST_TMP/conffiles")"

root=$out/root
require "the package unpacks" dpkg-deb -x "$deb" "$root"
entry=$root/usr/share/applications/edgenote.desktop
check "the menu entry is valid (desktop-file-validate)" desktop-file-validate "$entry"
check "the autostart entry is the menu entry" cmp "$entry" "$root/etc/xdg/autostart/edgenote.desktop"
for key in 'Name' 'Name[zh_TW]' 'Comment' 'Comment[zh_TW]' 'Icon' 'Categories'; do
    check "the entry has $key" awk -F= -v key="$key" '$1 == key && $2 != "" {found = 1} END {exit !found}' "$entry"
done
check_eq "its icon is the package's" edgenote "$(sed -n 's/^Icon=//p' "$entry")"
check_eq "its categories" 'Utility;' "$(sed -n 's/^Categories=//p' "$entry")"
for size in 16 32 48; do
    check_eq "the ${size}x$size icon is that size" "$size $size" \
        "$("$XS_CONVERT" "$root/usr/share/icons/hicolor/${size}x$size/apps/edgenote.png" -format '%w %h' info:)"
done
check "the changelog is gzip without a time stamp" \
    test "$(od -An -tx1 -j4 -N4 "$root/usr/share/doc/edgenote/changelog.gz" | tr -d ' ')" = 00000000

# lintian's tags: errors and warnings fail; informational ones are shown.
lintian --display-info "$deb" >"$XS_TEST_TMP/lintian" 2>"$XS_TEST_TMP/lintian.err"
lintian_rc=$?
check_eq "lintian ran" 0 "$lintian_rc"
check_eq "lintian: no errors or warnings" "" "$(grep -E '^[EW]: ' "$XS_TEST_TMP/lintian")"
grep -E '^[IPXO]: ' "$XS_TEST_TMP/lintian" | sed 's/^/      lintian /'

# ---- The desktop entry's Exec line, as a desktop runs it

# desktop_exec FILE: the Exec line's arguments, NUL-terminated, unquoted the
# way the desktop entry format says: first the escapes of a string value,
# then double quotes, inside which \" \` \$ \\ stand for the character.
desktop_exec() {
    local raw value= arg= i c quoted=0 started=0
    raw=$(sed -n '/^\[Desktop Entry\]/,/^\[/s/^Exec=//p' "$1" | head -n 1)
    for (( i = 0; i < ${#raw}; i++ )); do
        c=${raw:i:1}
        if [[ $c == '\' ]]; then
            (( i++ ))
            case ${raw:i:1} in
                s) c=' ' ;; n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; '\') c='\' ;;
                *) c="\\${raw:i:1}" ;;   # not an escape of the format: both characters stay
            esac
        fi
        value+=$c
    done
    for (( i = 0; i < ${#value}; i++ )); do
        c=${value:i:1}
        if (( quoted )); then
            if [[ $c == '\' && ${value:i+1:1} == [\"\`\$\\] ]]; then (( i++ )); arg+=${value:i:1}
            elif [[ $c == '"' ]]; then quoted=0
            else arg+=$c; fi
        elif [[ $c == '"' ]]; then quoted=1 started=1
        elif [[ $c == ' ' ]]; then
            (( started )) && printf '%s\0' "$arg"
            arg= started=0
        else arg+=$c started=1; fi
    done
    (( started )) && printf '%s\0' "$arg"
    return 0
}

mapfile -d '' exec_argv < <(desktop_exec "$entry")
check "the Exec line has a command" test "${#exec_argv[@]}" -gt 0
xs_log "Exec: ${exec_argv[*]}"
xsession_start || exit 1

# run_entry NAME HOME: start the Exec line from another folder, with HOME and
# with the unpacked package's programs first on PATH.
elsewhere=$(app_workdir)
run_entry() {
    pointer_to 600 600
    app_start "$elsewhere" env HOME="$2" PATH="$root/usr/bin:$PATH" "${exec_argv[@]}"
}

# in_home NAME HOME: the process is the unpacked program, running in HOME.
in_home() {
    wait_until 10 test "$(readlink "/proc/$APP_PID/exe")" = "$root/usr/bin/edgenote"
    check_eq "$1: the desktop entry runs the package's program" "$root/usr/bin/edgenote" \
        "$(readlink "/proc/$APP_PID/exe")"
    check_eq "$1: it runs in the home folder" "$(realpath "$2")" "$(readlink "/proc/$APP_PID/cwd")"
}

# No ~/Note.txt yet: the note says so, and its first close makes the file there.
home=$(app_workdir)
run_entry new "$home"
in_home new "$home"
box=$(find_window "$APP_PID" 15 DIALOG)
if check "new: the start-up message tells that Note.txt is missing" test -n "$box"; then
    xdotool windowfocus --sync "$box" key Return
fi
if check "new: the note comes up" find_window "$APP_PID" 15 '!DIALOG'; then
    kill -TERM "$APP_PID"
    check "new: it ends on SIGTERM" app_wait_exit 10
    check_eq "new: exit status" 0 "${APP_STATUS-}"
    check "new: ~/Note.txt is made" test -f "$home/Note.txt"
    check_eq "new: nothing is made in the folder it was started from" "" "$(ls -A "$elsewhere")"
fi
app_stop

# An existing ~/Note.txt: loaded without a message, and kept as it was.
home=$(app_workdir)
printf 'from home\r\n' >"$home/Note.txt"
cp "$home/Note.txt" "$XS_TEST_TMP/expected"
run_entry existing "$home"
in_home existing "$home"
if check "existing: the note comes up" find_window "$APP_PID" 15 '!DIALOG'; then
    screen_settled
    check_eq "existing: no message box: ~/Note.txt was read" "" "$(find_window "$APP_PID" 0 DIALOG)"
    kill -TERM "$APP_PID"
    check "existing: it ends on SIGTERM" app_wait_exit 10
    check "existing: ~/Note.txt keeps its bytes" cmp "$XS_TEST_TMP/expected" "$home/Note.txt"
fi
app_stop
