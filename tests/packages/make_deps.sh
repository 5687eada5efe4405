#!/usr/bin/env bash
# What `make deb`, `make run` and `make build` would install on a bare
# Debian system: each target is run with a dpkg that has nothing installed
# and an apt-get that notes what it is asked for and installs nothing (so
# the target stops there), and apt works out what those packages pull in on
# an empty system. Neither may bring in the tests' toolchain: Wine,
# MinGW-w64, Clang, Weston, the X servers and window managers of the tests.
# `make test` still asks for all of it.
set -u -o pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/make-deps.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok    $1"; }
bad() { failed=$((failed + 1)); echo "FAIL  $1"; [[ -n ${2-} ]] && echo "      $2"; return 0; }

mkdir -p "$tmp/bin"
cat >"$tmp/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$tmp/bin/apt-get" <<'SH'
#!/bin/sh
for a; do [ "$a" = install ] && install=1; done
[ -n "$install" ] || exit 0
for a; do case $a in -*|install) ;; *) echo "$a" ;; esac; done >"$ASKED"
exit 1
SH
cat >"$tmp/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
chmod +x "$tmp/bin/"*

# asked NAME GOAL [VAR=VALUE...]: the packages the goal asks apt-get for.
asked() {
    local name=$1 goal=$2
    shift 2
    ASKED=$tmp/$name.asked env -u DISPLAY -u WAYLAND_DISPLAY -u MAKEFLAGS -u MAKELEVEL "$@" \
        PATH="$tmp/bin:$PATH" ASKED="$tmp/$name.asked" \
        make -C "$repo" --no-print-directory "$goal" BUILD="$tmp/build-$name" >"$tmp/$name.log" 2>&1
    [[ -s $tmp/$name.asked ]] || { echo "make $goal asked apt-get for nothing: $(tail -n 5 "$tmp/$name.log")" >&2; return 1; }
    sort -u "$tmp/$name.asked"
}

# The tests' toolchain, by Debian package name.
TOOLCHAIN='^(wine|wine64|wine32|fonts-wine|g\+\+-mingw-w64.*|gcc-mingw-w64.*|mingw-w64.*|binutils-mingw-w64.*|clang|clang-[0-9]+|libclang-rt-.*|llvm-[0-9]+|weston|xwayland|xvfb|openbox|tint2|xcompmgr|mutter|i3-wm|sway|xfce4-panel|lintian|valgrind)$'
# What only a machine without a display adds to `make run`: an X desktop.
HEADLESS='^(xvfb|openbox|tint2|xdotool|x11-utils|imagemagick)$'

# closure NAME: every package apt would install for the list on an empty system.
: >"$tmp/status"
closure() {
    apt-get install -s --no-install-recommends -o Dir::State::status="$tmp/status" \
        $(cat "$tmp/$1.list") 2>"$tmp/$1.apt" | awk '/^Inst / {print $2}' | sort -u
}
have_apt=1
if ! apt-get install -s --no-install-recommends -o Dir::State::status="$tmp/status" cmake >/dev/null 2>&1; then
    have_apt=0
fi

rows=(
    "deb|deb|"
    "run-desktop|run|DISPLAY=:0"
    "run-no-display|run|"
    "build|build|"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name goal env <<<"$row"
    if ! asked "$name" "$goal" $env >"$tmp/$name.list"; then
        bad "make $goal ($name) asks apt-get for its packages" "$(tail -n 5 "$tmp/$name.log")"
        continue
    fi
    allowed=$TOOLCHAIN
    extra=$(grep -E "$TOOLCHAIN" "$tmp/$name.list" | grep -vE "$HEADLESS" | tr '\n' ' ')
    [[ $name == run-no-display ]] || extra+=$(grep -E "$HEADLESS" "$tmp/$name.list" | tr '\n' ' ')
    if [[ -z $extra ]]; then ok "make $goal ($name) asks for $(wc -l <"$tmp/$name.list") packages, none of the tests' toolchain"
    else bad "make $goal ($name) asks for none of the tests' toolchain" "asks for: $extra"; fi
    if (( ! have_apt )); then
        echo "skip  what make $goal pulls in: apt has no package lists here (apt-get update)"
        continue
    fi
    if ! closure "$name" >"$tmp/$name.all" || [[ ! -s $tmp/$name.all ]]; then
        bad "apt resolves what make $goal ($name) asks for" "$(tail -n 3 "$tmp/$name.apt")"
        continue
    fi
    pulled=$(grep -E "$TOOLCHAIN" "$tmp/$name.all" | grep -vE "$HEADLESS" | tr '\n' ' ')
    [[ $name == run-no-display ]] || pulled+=$(grep -E "$HEADLESS" "$tmp/$name.all" | tr '\n' ' ')
    size=$(apt-cache show --no-all-versions $(cat "$tmp/$name.all") 2>/dev/null |
        awk '/^Installed-Size:/ {kb += $2} END {printf "%d", kb / 1024}')
    if [[ -z $pulled ]]; then ok "on a bare system make $goal ($name) installs $(wc -l <"$tmp/$name.all") packages (${size} MB), none of the tests' toolchain"
    else bad "on a bare system make $goal ($name) pulls in none of the tests' toolchain" "pulls in: $pulled"; fi
done

# make test and make deps keep the README's word: they install all of it.
for goal in test deps; do
    if asked "$goal" "$goal" >"$tmp/$goal.list"; then
        missing=
        for p in wine64 g++-mingw-w64-x86-64-posix clang weston xvfb openbox mutter i3-wm sway xfce4-panel lintian dpkg-dev qt6-base-dev; do
            grep -qx -- "$p" "$tmp/$goal.list" || missing+="$p "
        done
        if [[ -z $missing ]]; then ok "make $goal asks for the build, the package tools and the tests' toolchain"
        else bad "make $goal asks for everything the tests use" "missing: $missing"; fi
    else
        bad "make $goal asks apt-get for its packages"
    fi
done
echo "$passed passed, $failed failed"
(( failed == 0 ))
