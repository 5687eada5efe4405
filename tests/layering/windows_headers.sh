#!/usr/bin/env bash
# The layer's headers compile together with <windows.h>, before or after
# them, with Windows' own declarations of DWORD, VK_RETURN, SW_HIDE,
# CreateRoundRectRgn, SetWindowRgn and ShowWindow (mingw-w64, syntax only).
#
# usage: windows_headers.sh SOURCE_DIR
set -u
src=$1
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "no $cxx (make deps installs g++-mingw-w64-x86-64-posix)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
headers=(platform/sysutils.h platform/forms.h platform/winapi.h platform/testing.h platform/notefile.h
         note/Unit1.h reminders/Unit2.h)
failed=0
for order in windows-first layer-first; do
    tu=$tmp/$order.cpp
    {
        echo '#define WIN32_LEAN_AND_MEAN'
        echo '#define NOMINMAX'
        [[ $order == windows-first ]] && echo '#include <windows.h>'
        for h in "${headers[@]}"; do echo "#include \"$h\""; done
        [[ $order == layer-first ]] && echo '#include <windows.h>'
        # What the program takes from them must be Windows' own.
        cat <<'CPP'
static_assert(sizeof(DWORD) == 4 && sizeof(WORD) == 2);
static_assert(VK_RETURN == 13 && VK_TAB == 9 && SW_HIDE == 0);
static HRGN (WINAPI* const kRegion)(int, int, int, int, int, int) = CreateRoundRectRgn;
static int (WINAPI* const kSetRegion)(HWND, HRGN, BOOL) = SetWindowRgn;
static BOOL (WINAPI* const kShow)(HWND, int) = ShowWindow;
int main() { return kRegion && kSetRegion && kShow ? 0 : 1; }
CPP
    } >"$tu"
    if out=$("$cxx" -std=c++20 -Wall -Wextra -fsyntax-only -I "$src" "$tu" 2>&1); then
        echo "ok   <windows.h> and the layer's headers, $order"
    else
        echo "FAIL <windows.h> and the layer's headers, $order:"
        echo "$out" | head -30
        failed=1
    fi
done
exit $failed
