#!/usr/bin/env python3
"""The program's code, the layer's shared half, the operating systems' code
and the behaviour tests have no toolkit on their include path: no include
directory of Qt (QtCore included) nor its definitions on any of their
compile commands in compile_commands.json, so that a file there that
includes a toolkit's header does not compile.

usage: program_without_toolkit.py BUILD_DIR SOURCE_DIR"""
import json
import os
import shlex
import sys

build, source = sys.argv[1], os.path.realpath(sys.argv[2])
NEUTRAL = ("note/", "reminders/", "app/", "platform/shared/", "platform/os/", "tests/")
TOOLKIT = ("qt6", "qt5", "QtCore", "QtWidgets", "QtGui", "QtDBus", "QtTest")

with open(os.path.join(build, "compile_commands.json")) as f:
    entries = json.load(f)


def neutral(rel):
    return rel.startswith(NEUTRAL) and rel.endswith(".cpp") and not rel.startswith("tests/e2e/") and \
        "/tests/" not in rel[len("platform/"):]


def toolkit_flags(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    found = []
    for i, a in enumerate(args):
        path = args[i + 1] if a in ("-I", "-isystem", "-iquote", "-idirafter") and i + 1 < len(args) else \
            a[2:] if a.startswith("-I") else a[8:] if a.startswith("-isystem") else None
        if path and any(t in path for t in TOOLKIT):
            found.append(path)
        if a.startswith("-DQT_"):
            found.append(a)
    return found


checked, failed = 0, 0
for entry in entries:
    rel = os.path.relpath(os.path.realpath(entry["file"]), source)
    if not neutral(rel):
        continue
    checked += 1
    if flags := toolkit_flags(entry):
        failed += 1
        print(f"FAIL {rel}: the toolkit is on its include path: {' '.join(sorted(set(flags)))}")
if not checked:
    print("no program sources in compile_commands.json", file=sys.stderr)
    sys.exit(1)
print(f"{checked - failed} of {checked} have no toolkit on their include path")
sys.exit(1 if failed else 0)
