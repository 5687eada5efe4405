#!/usr/bin/env bash
# make fuzz: builds the fuzz targets with clang in build-fuzz/, replays the
# regression inputs in fuzz/corpus/<target>/, then fuzzes each target for
# FUZZ_SECONDS (180) and sums up what it found. Exit status 1 if a regression
# input fails or fuzzing found anything.
#
#   fuzz/run.sh [TARGET...]      (fuzz_strtoint, fuzz_note; default both)
#
# New findings stay in build-fuzz/artifacts/<target>/; copy the ones worth
# keeping into fuzz/corpus/<target>/ as regression cases.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
FUZZ_BUILD=${FUZZ_BUILD:-$repo/build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-180}
targets=("$@")
((${#targets[@]})) || targets=(fuzz_strtoint fuzz_note)

command -v clang++ >/dev/null || { echo "fuzz: needs clang and libFuzzer (Debian: clang libclang-rt-14-dev)" >&2; exit 1; }
mkdir -p "$FUZZ_BUILD"
CC=clang CXX=clang++ cmake -S "$here" -B "$FUZZ_BUILD" >"$FUZZ_BUILD/configure.log" 2>&1 ||
    { cat "$FUZZ_BUILD/configure.log" >&2; exit 1; }
cmake --build "$FUZZ_BUILD" -j "$(nproc)" --target "${targets[@]}" >"$FUZZ_BUILD/build.log" 2>&1 ||
    { tail -40 "$FUZZ_BUILD/build.log" >&2; exit 1; }

export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# What an input did, in one line: the target's own complaint or the
# sanitizer's, with the input's own numbers and addresses taken out so that
# inputs that fail the same way count as one finding.
verdict() {
    grep -m1 -E 'StrToInt mismatch|note round trip|runtime error|ERROR: (Address|Leak)Sanitizer|uncaught exception|deadly signal|timeout' "$1" |
        sed -E 's/^==[0-9]+==//; s/^ *//; s/; input bytes.*//; s/0x[0-9a-f]+/ADDR/g; s/-?[0-9]+/N/g'
}

# Starting points made here, so that only findings live in fuzz/corpus/.
seed() {
    local dir=$1
    case $2 in
    fuzz_strtoint)
        printf '0' >"$dir/zero"; printf -- '-2147483648' >"$dir/min"; printf '2147483647' >"$dir/max"
        printf '\xef\xbc\x8b\xef\xbc\x91\xef\xbc\x92' >"$dir/fullwidth"; printf '\xe3\x80\x80 7\t' >"$dir/blanks"
        printf '12a' >"$dir/trailing" ;;
    fuzz_note)
        printf 'note\n' >"$dir/plain"; printf 'one\r\ntwo\r\n' >"$dir/crlf"; printf 'a\nb\r\nc\rd' >"$dir/mixed"
        printf '\xef\xbb\xbf\xe4\xbe\xbf\xe6\xa2\x9d\n' >"$dir/utf8-bom"; printf '\xab\x4b\xb1\xf8\r\n' >"$dir/big5"
        printf '\xff\xfen\x00o\x00\r\x00\n\x00' >"$dir/utf16le"; printf '\xfe\xff\x00n\x00o' >"$dir/utf16be"
        printf 'bad \xff\xfe byte' >"$dir/invalid"; printf '\n' >"$dir/break-only"; : >"$dir/empty"
        printf 'n\x00o\x00\r\x00\n\x00' >"$dir/utf16le-nomark"; printf '\x00\x4e\x000\x8c\x4e\x00\n' >"$dir/utf16be-nomark"
        printf 'abc\x00def\x00' >"$dir/zero-bytes" ;;
    esac
}

status=0
for t in "${targets[@]}"; do
    bin=$FUZZ_BUILD/$t
    echo "== $t"
    # Regression inputs: each must pass once its bug is fixed.
    shopt -s nullglob
    for f in "$here/corpus/$t"/*; do
        if "$bin" "$f" >"$FUZZ_BUILD/replay.log" 2>&1; then
            echo "  pass  corpus/$t/${f##*/}"
        else
            echo "  FAIL  corpus/$t/${f##*/}: $(verdict "$FUZZ_BUILD/replay.log")"
            status=1
        fi
    done
    shopt -u nullglob

    work=$FUZZ_BUILD/corpus/$t art=$FUZZ_BUILD/artifacts/$t
    mkdir -p "$work" "$art"
    [[ -n $(ls -A "$work") ]] || seed "$work" "$t"
    rm -f "$art"/*
    max_len=4096
    [[ $t == fuzz_strtoint ]] && max_len=64
    # A leak check after every input scans Qt's whole heap and costs 10x the
    # input itself; leaks are still looked for when each run ends.
    leaks=1
    [[ $t == fuzz_note ]] && leaks=0
    # libFuzzer stops at a finding; start it again until the time is up, so
    # that a known bug does not hide the next one. The corpus carries over.
    : >"$FUZZ_BUILD/$t.log"
    end=$((SECONDS + FUZZ_SECONDS)) runs=0 starts=0
    while ((SECONDS < end && starts < 500)); do
        "$bin" -max_total_time=$((end - SECONDS)) -timeout=10 -max_len=$max_len -detect_leaks=$leaks -dict="$here/$t.dict" \
            -artifact_prefix="$art/" "$work" >"$FUZZ_BUILD/$t.run.log" 2>&1
        n=$(grep -oE '^#[0-9]+' "$FUZZ_BUILD/$t.run.log" | tail -1 | tr -d '#')
        runs=$((runs + ${n:-0}))
        cat "$FUZZ_BUILD/$t.run.log" >>"$FUZZ_BUILD/$t.log"
        starts=$((starts + 1))
    done
    cov=$(grep -oE 'cov: [0-9]+' "$FUZZ_BUILD/$t.log" | tail -1)
    echo "  fuzzed ${FUZZ_SECONDS} s: $runs runs in $starts start(s), ${cov:-cov: ?}, corpus $(ls "$work" | wc -l) inputs"

    # Group the findings by what they did; show the smallest input of each.
    declare -A count=() smallest=()
    for a in "$art"/*; do
        [[ -f $a ]] || continue
        "$bin" "$a" >"$FUZZ_BUILD/replay.log" 2>&1 && continue   # flaky: passes on its own
        v=$(verdict "$FUZZ_BUILD/replay.log")
        v=${v:-"fails (see $a)"}
        count[$v]=$((${count[$v]:-0} + 1))
        if [[ -z ${smallest[$v]-} ]] || (($(stat -c %s "$a") < $(stat -c %s "${smallest[$v]}"))); then smallest[$v]=$a; fi
    done
    if ((${#count[@]} == 0)); then
        echo "  no new findings"
    else
        status=1
        for v in "${!count[@]}"; do
            echo "  FOUND ${count[$v]} input(s): $v"
            echo "        smallest: ${smallest[$v]} ($(od -An -tx1 -v "${smallest[$v]}" | tr -s ' \n' ' ' | cut -c1-120))"
        done
    fi
    unset count smallest
done
exit $status
