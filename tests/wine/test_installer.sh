#!/usr/bin/env bash
# The Windows downloads under Wine, as a user gets them: the checksums and
# the portable zip; the installer page by page (every text Chinese, a
# screenshot of each page), its shortcuts and their "Start in", the note
# started from them keeping Note.txt in the chosen folder, an install over a
# running note and over an older version (the choices kept), and the
# uninstall, which leaves Note.txt and the user's own files. Runs in a
# session of its own (session.sh), since it installs into its user profile.
#
# What Wine does differently: the uninstaller copies itself to a temporary
# folder and starts that copy, so it returns before it is done: the script
# waits for the files to go.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ -n ${EDGENOTE_WINE_SESSION-} ]] || exec bash "$here/session.sh" bash "$0" "$@"
source "$here/../e2e/xsession.sh"
source "$here/wine.sh"
source "$EDGENOTE_WINE_SESSION/wine.env"
xsession_ensure || exit 1

for v in EDGENOTE_SETUP EDGENOTE_PORTABLE EDGENOTE_SUMS EDGENOTE_EXE EDGENOTE_VERSION WINTOOL; do
    require "$v is given" test -n "${!v-}"
done
require "the installer is built ($EDGENOTE_SETUP)" test -f "$EDGENOTE_SETUP"
log=$XS_SESSION_DIR/installer.log
WINTOOL_LOG=$log   # tool's errors
winpath() { TMPDIR=$WINE_TMPDIR wine winepath.exe -w "$1" </dev/null 2>>"$log" | tr -d '\r'; }
unixpath() { TMPDIR=$WINE_TMPDIR wine winepath.exe -u "$1" </dev/null 2>>"$log" | tr -d '\r'; }
# run OUT PROG ARGS...: a Windows program to its end; its status.
run() { local out=$1; shift; wine_run "$XS_SESSION_DIR/$out" "$@"; }

# ---- what is downloaded
dist=$(dirname "$EDGENOTE_SETUP")
check "SHA256SUMS holds the installer and the zip, and they match" \
    eval "(cd '$dist' && sha256sum -c --strict '$EDGENOTE_SUMS') && grep -q ' $(basename "$EDGENOTE_SETUP")\$' '$EDGENOTE_SUMS' && grep -q ' $(basename "$EDGENOTE_PORTABLE")\$' '$EDGENOTE_SUMS'"
zip_listing() {
    python3 - "$EDGENOTE_PORTABLE" <<'EOF'
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    # Names beyond ASCII carry the UTF-8 mark, as Explorer reads them.
    utf8 = "utf8" if info.flag_bits & 0x800 or info.filename.isascii() else "cp437"
    print(info.filename, utf8)
EOF
}
check_eq "the portable zip holds the program and the guide" "edgenote.exe utf8 使用說明.txt utf8" \
    "$(zip_listing | sort | tr '\n' ' ' | sed 's/ $//')"
unpacked=$(app_workdir)
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$EDGENOTE_PORTABLE" "$unpacked"
check "its program is the build's" cmp "$unpacked/edgenote.exe" "$EDGENOTE_EXE"
notepad_text() {   # UTF-8 with a byte-order mark, every line ended by CRLF
    python3 -c 'import sys; b = open(sys.argv[1], "rb").read(); b.decode("utf-8")
sys.exit(0 if b.startswith(b"\xef\xbb\xbf") and b.count(b"\n") == b.count(b"\r\n") > 0 else 1)' "$1"
}
check "its guide opens in Notepad as written: UTF-8 with a mark, CRLF" notepad_text "$unpacked/使用說明.txt"

# ---- the version resources, as Properties > Details shows them
has_cjk() { python3 -c 'import sys; sys.exit(0 if any("\u4e00" <= c <= "\u9fff" for c in sys.argv[1]) else 1)' "$1"; }
for file in "$EDGENOTE_EXE" "$EDGENOTE_SETUP"; do
    name=$(basename "$file")
    info=$(tool version "$(winpath "$file")")
    field() { sed -n "s/^$1=//p" <<<"$info"; }
    check_eq "$name: product name" edgenote "$(field ProductName)"
    check_eq "$name: product version" "$EDGENOTE_VERSION" "$(field ProductVersion)"
    check_eq "$name: file version" "$EDGENOTE_VERSION" "$(field FileVersion)"
    check "$name: the numbers are the version's" eval "[[ '$(field fixed)' == $EDGENOTE_VERSION.* ]]"
    check_eq "$name: in Traditional Chinese" 040404b0 "$(field translation)"
    check "$name: a description in Chinese ($(field FileDescription))" has_cjk "$(field FileDescription)"
    check "$name: a copyright line ($(field LegalCopyright))" eval "[[ '$(field LegalCopyright)' == *©* ]]"
done

docs=$(tool folder Documents) local=$(tool folder LocalAppData)
programs=$(tool folder Programs) startup=$(tool folder Startup)
require "the user's folders are known" test -n "$docs" -a -n "$local" -a -n "$programs" -a -n "$startup"
instdir="$local\\Programs\\edgenote"
inst=$(unixpath "$instdir") docs_u=$(unixpath "$docs")
menu_lnk="$programs\\edgenote 便條.lnk" guide_lnk="$programs\\edgenote 使用說明.lnk"
startup_lnk="$startup\\edgenote 便條.lnk"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\edgenote'
exists() { [[ -e $(unixpath "$1") ]]; }
notes_running() { tool runs "$instdir\\edgenote.exe"; }

# Every text a page shows is Chinese: once the program's name, file names,
# folders, sizes and keyboard mnemonics are left out, no Latin letter stays.
all_chinese() {
    local bad
    bad=$(cut -f3 "$1" | sed -E -e 's/\\[nt]/ /g' -e 's/[A-Za-z]:\\[^ 」]*//g' -e 's/\(&?[A-Z]\)//g' -e 's/&//g' \
        -e 's/edgenote|Note\.txt|Windows|[0-9.]+ ?(KB|MB|GB)//g' | grep '[A-Za-z]')
    [[ -z $bad ]] || { echo "not Chinese: $bad"; return 1; }
}
TITLE='edgenote 便條 安裝*'
# page N NAME MARK: waits for the page that shows MARK, keeps its texts in
# $PAGE (a file) and a screenshot, and checks they are Chinese.
page() {
    PAGE=$XS_SESSION_DIR/page-$1.txt
    if ! wait_until 20 eval "tool texts '$TITLE' >'$PAGE' && grep -q '$3' '$PAGE'"; then
        fail "page $1 ($2) comes up" "$(tr '\n' '|' <"$PAGE" 2>/dev/null)"
        return 1
    fi
    pass "page $1 ($2) comes up"
    screen_settled
    screenshot "$XS_SCREENS/installer-$1-$2.png"
    check "page $1 ($2): every text is Chinese" all_chinese "$PAGE"
    sed 's/^/#   /' "$PAGE" >&2
}
shown() { grep -q -F -- "$1" "$PAGE"; }
next() { tool click "$TITLE" 1; }

# ---- page by page, on a machine without the note
wine_app_start "$(app_workdir)" "$EDGENOTE_SETUP"
setup_pid=$APP_PID
t0=$(_xs_now_us)
if page 1 welcome '歡迎安裝'; then
    check "it says no administrator is needed" shown '不需要系統管理員權限'
    next
fi
if page 2 folder '選取安裝位置'; then
    check "the program goes to the user's own programs folder" shown "$instdir"
    next
fi
if page 3 notes '便條存放的資料夾'; then
    check "the note is kept in Documents unless chosen otherwise" shown "$docs"
    check "it says the uninstall leaves Note.txt" shown '解除安裝時不會刪除 Note.txt'
    check "no disk space is talked of" eval '! shown 空間'
    next
fi
if page 4 parts '選擇元件'; then
    check "the program is installed" shown $'item\t便條程式（必要）\tchecked'
    check "with a Start menu shortcut" shown $'item\t「開始」功能表捷徑\tchecked'
    check "and a start at sign-in, on by default" shown $'item\t登入 Windows 時啟動便條\tchecked'
    next   # 安裝
fi
if page 5 done '已經安裝好了'; then
    xs_log "measured: the install took $(( ($(_xs_now_us) - t0) / 1000 )) ms, pages included"
    check "the note can be started right away (on by default)" shown $'現在啟動便條\tchecked'
    check "the guide can be read (off by default)" shown $'閱讀使用說明\tunchecked'
    next   # 完成: the note starts
fi
APP_PID=$setup_pid
check "the installer ends" app_wait_exit 20
check_eq "with status 0" 0 "${APP_STATUS:-none}"

# The note it started runs in Documents: its first start says Note.txt is
# not there yet, and names the folder.
box=$XS_SESSION_DIR/box.txt
check "the note starts and says where its Note.txt will be" \
    wait_until 20 eval "tool texts 便條 >'$box' && grep -q -F '$docs' '$box'"
sed 's/^/#   /' "$box" >&2
tool click 便條 2 || tool click 便條 1
check "the note runs from the installed program" wait_until 10 eval '[[ $(notes_running) == 1 ]]'

# ---- what it put in place
check_eq "the program folder holds the program, the guide and the uninstaller" \
    "edgenote.exe uninstall.exe 使用說明.txt" "$(ls "$inst" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
lnk_field() { tool lnk "$1" | sed -n "s/^$2=//p"; }
for link in "$menu_lnk" "$startup_lnk"; do
    check_eq "$(basename "${link//\\//}"): starts the program" "$instdir\\edgenote.exe" "$(lnk_field "$link" target)"
    check_eq "$(basename "${link//\\//}"): in the note's folder" "$docs" "$(lnk_field "$link" workdir)"
done
check_eq "the guide's shortcut opens the guide" "$instdir\\使用說明.txt" "$(lnk_field "$guide_lnk" target)"
reg() { tool reg "$@"; }
check_eq "Apps & features lists it" "edgenote 便條" "$(reg "$uninstall_key" DisplayName)"
check_eq "with its version" "$EDGENOTE_VERSION" "$(reg "$uninstall_key" DisplayVersion)"
check_eq "its uninstaller" "\"$instdir\\uninstall.exe\"" "$(reg "$uninstall_key" UninstallString)"
check_eq "a silent one" "\"$instdir\\uninstall.exe\" /S" "$(reg "$uninstall_key" QuietUninstallString)"
check_eq "and where it is" "$instdir" "$(reg "$uninstall_key" InstallLocation)"
size=$(reg "$uninstall_key" EstimatedSize)
check "and its size ($size KB)" eval "(( ${size:-0} > 100 ))"

# ---- installed again over the running note: it is closed as "X" closes it
# (what was typed is saved), replaced, and started again
read -r sx sy <<<"$(( XS_WIDTH - 100 + 8 )) $(( 25 + 30 ))"
pointer_to "$sx" "$sy"
wid=$(wine_window Form1 10)
if check "the note's tab is there" test -n "$wid" &&
    check "it opens under the pointer" wait_until 5 geometry_is "$wid" "$(( XS_WIDTH - 275 )) 25 275 435"; then
    click_at $(( XS_WIDTH - 275 + 100 )) $(( 25 + 200 )) 1
    xdotool type --delay 30 'typed before the update'
fi
pointer_to 10 10
run setup-again.log "$EDGENOTE_SETUP" /S
check_eq "a silent install over it ends with status 0" 0 "$?"
check "the running note was closed as \"X\" closes it: what was typed is saved" \
    grep -q 'typed before the update' "$docs_u/Note.txt"
check "and it runs again" wait_until 10 eval '[[ $(notes_running) == 1 ]]'
check "the shortcuts still start it in Documents" eval "[[ '$(lnk_field "$menu_lnk" workdir)' == '$docs' ]]"

# ---- uninstalled while it runs: it removes what it installed, nothing else
printf 'mine\r\n' >"$inst/mine.txt"
note_bytes=$(od -c <"$docs_u/Note.txt")
run uninstall.log "$inst/uninstall.exe" /S
check "the uninstaller removes the program" wait_until 30 eval "[[ ! -e '$inst/edgenote.exe' && ! -e '$inst/uninstall.exe' ]]"
check_eq "the note was closed first" 0 "$(notes_running)"
check "the Start menu shortcuts are gone" eval "! exists '$menu_lnk' && ! exists '$guide_lnk'"
check "the sign-in shortcut is gone" eval "! exists '$startup_lnk'"
check "Apps & features no longer lists it" eval "! reg '$uninstall_key' DisplayName"
check "its settings are gone" eval "! reg 'Software\\edgenote' NoteFolder"
check_eq "Note.txt stays as it was" "$note_bytes" "$(od -c <"$docs_u/Note.txt")"
check_eq "the user's own file in the program folder stays, and the folder with it" mine.txt "$(ls "$inst" 2>&1)"
rm -f "$inst/mine.txt"

# ---- over an older version: the choices made then are kept
older=$XS_SESSION_DIR/edgenote-0.0.1-setup.exe
require "an older installer is made from the same script" \
    sh "$XS_BUILD/packaging/windows/makensis.sh" -DVERSION=0.0.1 -DVERSION4=0.0.1.0 "-DOUTFILE=$older"
chosen='C:\users\Public\我的便條'
run older.log "$older" /S "/NOTEDIR=$chosen" /STARTUP=0
check_eq "the older one installs silently, with a folder and no start at sign-in" 0 "$?"
check_eq "it is listed as the older version" 0.0.1 "$(reg "$uninstall_key" DisplayVersion)"
run newer.log "$EDGENOTE_SETUP" /S
check_eq "the newer one installs over it silently" 0 "$?"
check_eq "it is listed as the newer version" "$EDGENOTE_VERSION" "$(reg "$uninstall_key" DisplayVersion)"
check_eq "the note's folder is still the chosen one" "$chosen" "$(lnk_field "$menu_lnk" workdir)"
check "the start at sign-in is still off" eval "! exists '$startup_lnk'"

# Started from the Start menu, the note keeps its Note.txt there.
chosen_u=$(unixpath "$chosen")
tool open "$menu_lnk"
check "started from the Start menu, the note runs in the chosen folder" \
    wait_until 20 eval "tool texts 便條 >'$box' && grep -q -F '$chosen' '$box'"
tool click 便條 2 || tool click 便條 1
wait_until 10 eval '[[ $(notes_running) == 1 ]]'
tool post EdgenoteForm Form1 16   # WM_CLOSE: its "X"
check "closed, it ends" wait_until 10 eval '[[ $(notes_running) == 0 ]]'
check "and makes its Note.txt in the chosen folder" test -f "$chosen_u/Note.txt"
check "not in the program's folder" test ! -e "$inst/Note.txt"

run uninstall2.log "$inst/uninstall.exe" /S
check "uninstalled with nothing of the user's in it, the program folder goes" wait_until 30 test ! -e "$inst"
check "the chosen folder keeps its Note.txt" test -f "$chosen_u/Note.txt"
