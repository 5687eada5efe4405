#!/usr/bin/env python3
"""The program's code and the layer's shared half compile with no window
system on their include path: every such file in compile_commands.json is
compiled again with any toolkit include directory taken out.

usage: program_without_toolkit.py BUILD_DIR SOURCE_DIR"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

build, source = sys.argv[1], os.path.realpath(sys.argv[2])
# Where the program's code and the neutral layer live, and the tests.
NEUTRAL = ("note/", "reminders/", "app/", "platform/shared/", "platform/os/", "tests/")
TOOLKIT = ("qt6", "qt5", "/qt/", "QtCore", "QtWidgets", "QtGui")

with open(os.path.join(build, "compile_commands.json")) as f:
    entries = json.load(f)


def neutral(entry):
    rel = os.path.relpath(os.path.realpath(entry["file"]), source)
    return rel.startswith(NEUTRAL) and rel.endswith(".cpp") and not rel.startswith("tests/e2e/")


def stripped(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
            if any(t in args[i + 1] for t in TOOLKIT):
                skip = True
                continue
        if a.startswith(("-I", "-isystem")) and any(t in a for t in TOOLKIT):
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c":
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def check(entry):
    r = subprocess.run(stripped(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], r.returncode, r.stderr


todo = [e for e in entries if neutral(e)]
if not todo:
    print("no program sources in compile_commands.json", file=sys.stderr)
    sys.exit(1)
failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for path, rc, err in pool.map(check, todo):
        rel = os.path.relpath(path, source)
        if rc != 0:
            failed += 1
            print(f"FAIL {rel}: does not compile without the toolkit's headers\n{err[:2000]}")
        else:
            print(f"ok   {rel}")
print(f"{len(todo) - failed} of {len(todo)} compile without any toolkit on the include path")
sys.exit(1 if failed else 0)
