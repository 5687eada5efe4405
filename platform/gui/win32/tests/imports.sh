#!/usr/bin/env bash
# imports.sh OBJDUMP PROGRAM.exe: the program needs nothing beside it: every
# DLL it imports is one of the system's own, present on every Windows 10 and
# 11 (a new one here is a decision, not an accident).
set -u
objdump=$1 exe=$2
system="ADVAPI32.dll GDI32.dll IMM32.dll KERNEL32.dll msvcrt.dll SHELL32.dll USER32.dll USP10.dll"
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p') || { echo "cannot read the imports of $exe"; exit 1; }
[[ -n $imports ]] || { echo "no imports read from $exe"; exit 1; }
status=0
for dll in $imports; do
    if [[ " ${system,,} " == *" ${dll,,} "* ]]; then
        echo "ok    $dll"
    else
        echo "FAIL  $dll is not one of the system's own DLLs ($system)"
        status=1
    fi
done
exit $status
