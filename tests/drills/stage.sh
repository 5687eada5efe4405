#!/bin/bash
# Runs a command in a staged fault situation, so a test can check what the
# program reports and what is left on disk.
#
#   stage.sh full      DIR -- COMMAND [ARG...]   DIR is a full disk
#   stage.sh readonly  DIR -- COMMAND [ARG...]   DIR is on a read-only mount
#   stage.sh otheruser DIR -- COMMAND [ARG...]   COMMAND runs as uid/gid 65534
#
# Exit status: the command's own; 77 when this machine cannot stage the
# situation (a line "stage.sh: SKIP: why" goes to stderr); 2 for misuse.
#
# full:      DIR's files are copied onto a small tmpfs mounted over DIR, the
#            rest is filled with stage-fill.bin. Afterwards DIR holds what the
#            command left there (without the filler), so the caller can check
#            the bytes. STAGE_SIZE sets the tmpfs size (default 64k; it must
#            hold DIR's files); STAGE_FREE leaves that many bytes free
#            (default 0).
# readonly:  DIR is bind-mounted read-only onto itself while the command runs.
# otheruser: needs real root; DIR and COMMAND must be reachable by that user.
#            STAGE_UID and STAGE_GID override 65534.
# The mounts live in a private mount namespace (unshare -m, or unshare -Urm
# where plain unshare is refused) and vanish with it.

set -u

skip() { echo "stage.sh: SKIP: $*" >&2; exit 77; }
usage() { echo "usage: stage.sh full|readonly|otheruser DIR -- COMMAND [ARG...]" >&2; exit 2; }

[ $# -ge 4 ] && [ "$3" = "--" ] || usage
situation=$1
dir=$2
shift 3
[ -d "$dir" ] || { echo "stage.sh: no such folder: $dir" >&2; exit 2; }
dir=$(cd "$dir" && pwd -P)

# Re-runs this script inside a private mount namespace.
enter_namespace() {
    [ -n "${STAGE_NS:-}" ] && return
    local self
    self=$(readlink -f "$0")
    if unshare -m --propagation private true 2>/dev/null; then
        STAGE_NS=root exec unshare -m --propagation private bash "$self" "$situation" "$dir" -- "$@"
    elif unshare -Urm true 2>/dev/null; then
        STAGE_NS=user exec unshare -Urm bash "$self" "$situation" "$dir" -- "$@"
    fi
    skip "cannot make a private mount namespace (unshare -m and unshare -Urm are both refused)"
}

case $situation in
full)
    enter_namespace "$@"
    size=${STAGE_SIZE:-64k}
    free=${STAGE_FREE:-0}
    # Keeps a way to the real DIR once the tmpfs hides it.
    real=$(mktemp -d "${TMPDIR:-/tmp}/stage-real.XXXXXX") || skip "cannot make a folder in ${TMPDIR:-/tmp}"
    mount --bind "$dir" "$real" || { rmdir "$real"; skip "cannot bind-mount $dir"; }
    if ! mount -t tmpfs -o "size=$size" stage-full "$dir"; then
        umount "$real"; rmdir "$real"
        skip "cannot mount a tmpfs on $dir"
    fi
    # A user namespace cannot give files to unmapped owners.
    copy=(cp -a)
    [ "$STAGE_NS" = user ] && copy=(cp -a --no-preserve=ownership)
    # Entries one by one: the folder itself may belong to someone else.
    copy_entries() {
        local entries
        shopt -s dotglob nullglob
        entries=("$1"/*)
        shopt -u dotglob nullglob
        [ ${#entries[@]} -eq 0 ] || "${copy[@]}" -- "${entries[@]}" "$2/"
    }
    chmod --reference="$real" "$dir"
    [ "$STAGE_NS" = root ] && chown --reference="$real" "$dir"
    if ! copy_entries "$real" "$dir"; then
        umount "$dir"; umount "$real"; rmdir "$real"
        echo "stage.sh: the files in $dir do not fit in a tmpfs of $size (set STAGE_SIZE)" >&2
        exit 2
    fi
    dd if=/dev/zero of="$dir/stage-fill.bin" bs=4096 status=none 2>/dev/null
    [ "$free" -gt 0 ] && truncate -s "-$free" "$dir/stage-fill.bin"

    "$@"
    status=$?

    rm -f "$dir/stage-fill.bin"
    find "$real" -mindepth 1 -delete
    copy_entries "$dir" "$real"
    umount "$dir"
    umount "$real"
    rmdir "$real"
    exit $status
    ;;
readonly)
    enter_namespace "$@"
    mount --bind "$dir" "$dir" || skip "cannot bind-mount $dir"
    mount -o remount,ro,bind "$dir" || skip "cannot remount $dir read-only"
    probe="$dir/.stage-probe.$$"
    if : 2>/dev/null >"$probe"; then
        rm -f "$probe"
        skip "$dir is still writable after the read-only remount"
    fi
    "$@"
    exit $?
    ;;
otheruser)
    uid=${STAGE_UID:-65534}
    gid=${STAGE_GID:-65534}
    [ "$(id -u)" = 0 ] || skip "switching user needs root (as another user, chmod the file instead)"
    # Root inside a user namespace cannot take up an unmapped uid.
    if [ -r /proc/self/uid_map ] && ! grep -qE '^ *0 +0 +4294967295' /proc/self/uid_map; then
        skip "running as root of a user namespace, which cannot switch to uid $uid"
    fi
    command -v setpriv >/dev/null || skip "setpriv is not installed (util-linux)"
    as_user=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups --)
    "${as_user[@]}" true 2>/dev/null || skip "setpriv cannot switch to uid $uid"
    program=$1
    [[ $program == */* ]] || program=$(type -P "$1") || { echo "stage.sh: no such program: $1" >&2; exit 2; }
    "${as_user[@]}" test -x "$program" ||
        skip "uid $uid cannot run $program (a folder above it is not searchable)"
    "${as_user[@]}" test -x "$dir" ||
        skip "uid $uid cannot reach $dir (it or a folder above it is not searchable)"
    "${as_user[@]}" "$@"
    exit $?
    ;;
*)
    usage
    ;;
esac
