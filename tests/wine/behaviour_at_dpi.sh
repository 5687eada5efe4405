#!/usr/bin/env bash
# behaviour_at_dpi.sh TEST.exe...: the behaviour tests as they are, on a
# screen at 144 dpi whose 96-dpi size is the tables' 1280 x 800 (1920 x 1200
# pixels). Every size, place, font, shape and mouse position then goes
# through the backend's scaling both ways, and the tables must still hold.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${EDGENOTE_WINE_SESSION-} ]]; then
    XS_WIDTH=1920 XS_HEIGHT=1200 exec bash "$here/session.sh" --dpi 144 bash "$0" "$@"
fi
source "$EDGENOTE_WINE_SESSION/wine.env"
passed=0 failed=0
for exe; do
    log=$EDGENOTE_WINE_SESSION/${exe##*/}.dpi144.log
    # One program at a time: each is a few dozen tests of a second or less.
    if bash "$here/run.sh" "$exe" >"$log" 2>&1; then
        passed=$((passed + 1))
        echo "ok    ${exe##*/} at 144 dpi"
    else
        failed=$((failed + 1))
        echo "FAIL  ${exe##*/} at 144 dpi"
        grep -E '^\[  FAILED  \] [A-Za-z]|Failure|Which is|Expected' "$log" | head -40 | sed 's/^/      /'
    fi
done
echo "$passed passed, $failed failed"
(( failed == 0 ))
