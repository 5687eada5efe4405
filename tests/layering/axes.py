#!/usr/bin/env python3
"""The layer's two axes hold.

A window system's folder (platform/gui/NAME/) holds no operating-system code
and an operating system's folder (platform/os/NAME/) no window-system code;
the shared half (platform/shared/) holds neither, and the program's code
(note/, reminders/, app/) reaches the layer through its headers alone. A
window system reaches the shared half through the header they tell each
other by (platform/shared/layer.h) and the memos' text document, and an
operating system's services through platform/os/system.h and the layer's
headers, never through another folder's files.

Read from the sources of every folder, whichever build this is (what each
includes and calls by name), and then from the objects this build made
(what each calls in the end: C functions of the system, DLL imports).

usage: axes.py SOURCE_DIR [BUILD_DIR [--nm NM]]
       axes.py --self-test        the rules catch a file that breaks them"""
import json
import os
import re
import subprocess
import sys
import tempfile

# ---- What each folder may name ----------------------------------------------------

# Headers of an operating system's own services.
OS_HEADERS = re.compile(r"^(unistd\.h|fcntl\.h|sys/.*|signal\.h|csignal|dirent\.h|pthread\.h|malloc\.h|pwd\.h|"
                        r"poll\.h|aclapi\.h|shlobj\.h|winternl\.h|winioctl\.h|sddl\.h|unicode/.*)$")
# Its services called by name.
OS_CALLS = re.compile(r"\b(timerfd_\w+|clock_gettime|sigaction|sigemptyset|socketpair|flock|fsync|fdatasync|madvise|"
                      r"mmap|munmap|malloc_trim|getcwd|readlink|realpath|opendir|readdir|lstat|getpwuid_r|"
                      r"CreateFileW|ReadFile|WriteFile|MoveFileExW|DeleteFileW|FlushFileBuffers|CreateMutexW|"
                      r"GetFinalPathNameByHandleW|GetFullPathNameW|GetCurrentDirectoryW|GetFileAttributesW|"
                      r"GetFileAttributesExW|SetFileInformationByHandle|FindFirstFileW|MultiByteToWideChar|"
                      r"QueryInterruptTime|GetTickCount64|SHGetFolderPathW|ucnv_\w+)\b|::(open|read|write|close|stat|"
                      r"fstat)\s*\(")
# A toolkit's headers, and the window-system headers of Windows.
TOOLKIT_HEADERS = re.compile(r"^(Q\w*|Qt\w*/.*|xcb/.*|X11/.*|wayland-.*)$")
WINDOWS_HEADERS = re.compile(r"^(windows\.h|windowsx\.h|shellapi\.h|commctrl\.h|usp10\.h|imm\.h|uxtheme\.h)$")
WINDOW_SYSTEM_HEADERS = re.compile(r"^(windowsx\.h|shellapi\.h|commctrl\.h|usp10\.h|imm\.h|uxtheme\.h)$")
# Window-system services called by name.
GUI_CALLS = re.compile(r"\b(CreateWindowExW|DefWindowProcW|MessageBoxW|SendMessageW|PostMessageW|GetMessageW|"
                       r"DispatchMessageW|SetTimer|KillTimer|Shell_NotifyIconW|TrackPopupMenuEx|GetDC|SetWindowPos|"
                       r"xcb_\w+)\b|\bQ[A-Z]\w+::")
# The layer's folders of one window system or one operating system, and its
# internals; what the others may include of them is named below.
GUI_FOLDER = re.compile(r"^platform/gui/\w+/")
OS_FOLDER = re.compile(r"^platform/os/\w+/")
class Folder:
    def __init__(self, headers, calls, includes=None):
        self.headers = headers      # patterns of <headers> it may not include
        self.calls = calls          # patterns of calls it may not make
        self.includes = includes    # what it may not include of the layer ("quoted" paths)


# What a window system may include of the shared half.
SHARED_FOR_WINDOW_SYSTEMS = ("platform/shared/layer.h", "platform/shared/textdocument.h")


def folder_of(rel):
    if rel.startswith("platform/gui/qt/"):
        return Folder([OS_HEADERS, WINDOWS_HEADERS], [OS_CALLS],
                      lambda inc: OS_FOLDER.match(inc) or inc.startswith("platform/shared/") and
                      inc not in SHARED_FOR_WINDOW_SYSTEMS)
    if rel.startswith("platform/gui/"):
        return Folder([OS_HEADERS], [OS_CALLS],
                      lambda inc: OS_FOLDER.match(inc) or inc.startswith("platform/shared/") and
                      inc not in SHARED_FOR_WINDOW_SYSTEMS)
    if rel.startswith("platform/os/windows/"):
        return Folder([TOOLKIT_HEADERS, WINDOW_SYSTEM_HEADERS], [GUI_CALLS],
                      lambda inc: inc.startswith("platform/gui/") or inc in ("platform/testing.h",))
    if rel.startswith("platform/os/"):
        return Folder([TOOLKIT_HEADERS, WINDOWS_HEADERS], [GUI_CALLS],
                      lambda inc: inc.startswith("platform/gui/") or inc in ("platform/testing.h",))
    if rel.startswith("platform/shared/"):
        return Folder([OS_HEADERS, TOOLKIT_HEADERS, WINDOWS_HEADERS], [OS_CALLS, GUI_CALLS],
                      lambda inc: GUI_FOLDER.match(inc) or OS_FOLDER.match(inc))
    if rel.startswith(("note/", "reminders/", "app/")):
        return Folder([OS_HEADERS, TOOLKIT_HEADERS, WINDOWS_HEADERS], [OS_CALLS],
                      lambda inc: inc.startswith("platform/") and not re.match(r"^platform/\w+\.h$", inc))
    return None


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".cpp", ".h", ".c")


def code_lines(path):
    """The file's lines without comments and string literals, numbered."""
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    for number, line in enumerate(text.split("\n"), 1):
        include = INCLUDE.match(line)
        line = re.sub(r"//.*", "", line)
        if not include:
            line = re.sub(r'R"\((.*?)\)"', '""', line)
            line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
        yield number, line, include


def check_sources(source):
    failures, files = [], 0
    for top in ("platform", "note", "reminders", "app"):
        for root, _, names in os.walk(os.path.join(source, top)):
            for name in sorted(names):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, source).replace(os.sep, "/")
                folder = folder_of(rel)
                # A folder's own tests (tests/ in it) call what they test.
                if not folder or not name.endswith(SOURCES) or "/tests/" in rel:
                    continue
                files += 1
                for number, line, include in code_lines(path):
                    where = f"{rel}:{number}"
                    if include:
                        kind, included = include.groups()
                        if kind == "<" and any(h.match(included) for h in folder.headers):
                            failures.append(f"{where}: includes <{included}>")
                        elif kind == '"' and folder.includes and folder.includes(included):
                            failures.append(f'{where}: includes "{included}"')
                        continue
                    for pattern in folder.calls:
                        if m := pattern.search(line):
                            failures.append(f"{where}: calls {m.group(0).strip()}")
    return failures, files


# ---- What the objects call in the end ---------------------------------------------------

# C functions of a POSIX system's services, as an object references them.
POSIX_SYMBOLS = {"open", "open64", "openat", "read", "write", "close", "pipe", "pipe2", "socketpair", "sigaction",
                 "signal", "timerfd_create", "timerfd_settime", "clock_gettime", "flock", "fsync", "fdatasync",
                 "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "stat", "lstat", "fstat",
                 "fstatat", "stat64", "fstat64", "readlink", "realpath", "getcwd", "opendir", "readdir", "madvise",
                 "mmap", "munmap", "malloc_trim", "getpwuid_r", "poll", "dup", "dup2"}
# The Windows DLLs of the window system, whose functions an operating
# system's object imports none of.
WINDOW_SYSTEM_DLLS = ("user32", "gdi32", "comctl32", "usp10", "imm32", "uxtheme")
# What user32 holds that is no window's: its case mapping, which the one-note
# guard and the recovery file use to compare folders as the file system does.
NOT_WINDOWS = {"CharUpperBuffW", "CharLowerBuffW", "CharUpperW", "CharLowerW"}
# Functions of Windows' own services, which a window system's object imports none of.
WINDOWS_OS_IMPORTS = {"CreateFileW", "ReadFile", "WriteFile", "MoveFileExW", "DeleteFileW", "FlushFileBuffers",
                      "CreateMutexW", "GetFinalPathNameByHandleW", "GetFullPathNameW", "GetCurrentDirectoryW",
                      "GetFileAttributesW", "GetFileAttributesExW", "SetFileInformationByHandle", "FindFirstFileW",
                      "MultiByteToWideChar", "GetTickCount64", "SHGetFolderPathW", "SHCreateDirectoryExW"}
TOOLKIT_SYMBOL = re.compile(r"^(Q[A-Z]\w*::|q[A-Z]\w*\(|qt_|xcb_)")


def undefined(nm, obj):
    """The object's undefined symbols, demangled."""
    out = subprocess.run([nm, "-u", "-C", obj], capture_output=True, text=True, check=True).stdout
    return [line.strip()[1:].strip() for line in out.splitlines() if line.strip().startswith("U ")]


def window_system_imports(nm):
    """Every function the window system's DLLs export, from MinGW's import libraries."""
    names = set()
    for dll in WINDOW_SYSTEM_DLLS:
        lib = f"/usr/x86_64-w64-mingw32/lib/lib{dll}.a"
        if not os.path.exists(lib):
            continue
        out = subprocess.run([nm, lib], capture_output=True, text=True).stdout
        names.update(m.group(1) for m in re.finditer(r" [TI] __imp_(\w+)", out))
    return names - NOT_WINDOWS


def check_objects(source, build, nm):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    windows = "mingw" in nm
    gui_dlls = window_system_imports(nm) if windows else set()
    failures, objects = [], 0
    for entry in entries:
        rel = os.path.relpath(os.path.realpath(entry["file"]), source).replace(os.sep, "/")
        gui, osf = GUI_FOLDER.match(rel), OS_FOLDER.match(rel)
        if not (gui or osf) or "/tests/" in rel:
            continue
        args = entry.get("arguments") or entry["command"].split()
        if "-o" not in args:
            continue
        obj = os.path.join(entry["directory"], args[args.index("-o") + 1])
        if not os.path.exists(obj):
            continue
        objects += 1
        for symbol in undefined(nm, obj):
            name = symbol[len("__imp_"):] if symbol.startswith("__imp_") else symbol
            if gui and (name in POSIX_SYMBOLS and not windows or windows and name in WINDOWS_OS_IMPORTS):
                failures.append(f"{rel}: calls the operating system's {name}")
            if osf and (TOOLKIT_SYMBOL.match(symbol) or windows and symbol.startswith("__imp_") and name in gui_dlls):
                failures.append(f"{rel}: calls the window system's {name}")
    return failures, objects


# ---- The rules catch what breaks them ------------------------------------------------------------

def self_test():
    breaking = {
        "platform/gui/qt/bad.cpp": "#include <unistd.h>\n",
        "platform/gui/qt/windows.cpp": "#include <windows.h>\n",
        "platform/gui/win32/bad.cpp": "void f() { CreateFileW(nullptr, 0, 0, nullptr, 0, 0, nullptr); }\n",
        "platform/gui/qt/internal.cpp": '#include "platform/shared/notecodec.cpp"\n',
        "platform/gui/win32/os.cpp": '#include "platform/os/windows/mapped.h"\n',
        "platform/os/posix/bad.cpp": "#include <QString>\n",
        "platform/os/windows/bad.cpp": "void f() { MessageBoxW(nullptr, L\"\", L\"\", 0); }\n",
        "platform/os/posix/gui.cpp": '#include "platform/gui/qt/native.h"\n',
        "platform/shared/bad.cpp": '#include "platform/gui/qt/native.h"\n',
        "platform/shared/os.cpp": "int f() { return ::read(0, nullptr, 0); }\n",
        "note/bad.cpp": '#include "platform/shared/layer.h"\n',
    }
    keeping = {
        "platform/gui/qt/good.cpp": '// ::read( in a comment\n#include "platform/os/system.h"\n'
                                    '#include "platform/shared/textdocument.h"\nconst char* s = "flock(";\n',
        "platform/gui/win32/good.cpp": "#include <windows.h>\nvoid f() { MessageBoxW(nullptr, L\"\", L\"\", 0); }\n",
        "platform/os/posix/good.cpp": "#include <unistd.h>\nint f() { return ::read(0, nullptr, 0); }\n",
        "platform/shared/good.cpp": '#include "platform/shared/layer.h"\n#include "platform/os/system.h"\n',
        "note/good.cpp": '#include "platform/forms.h"\n#include "Unit1.h"\n',
    }
    ok = True
    for rel, text in list(breaking.items()) + [(None, None)]:
        with tempfile.TemporaryDirectory() as tmp:
            for name, body in list(keeping.items()) + ([(rel, text)] if rel else []):
                os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
                with open(os.path.join(tmp, name), "w") as f:
                    f.write(body)
            failures, _ = check_sources(tmp)
            caught = any(f.startswith(rel + ":") for f in failures) if rel else not failures
            print(f"{'ok  ' if caught else 'FAIL'} self-test: {rel or 'a tree that keeps the rules'} "
                  f"{'is caught' if rel else 'passes'}" + ("" if caught else f" ({failures})"))
            ok = ok and caught
    return ok


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    source = os.path.realpath(sys.argv[1])
    build = sys.argv[2] if len(sys.argv) > 2 else None
    nm = sys.argv[sys.argv.index("--nm") + 1] if "--nm" in sys.argv else "nm"
    # The sources' rules are proved once, where the check reads them all.
    ok = "--nm" in sys.argv or self_test()
    failures, files = check_sources(source)
    for f in failures:
        print("FAIL " + f)
    print(f"{files} source files: {len(failures)} break the axes")
    ok = ok and not failures
    if build:
        failures, objects = check_objects(source, build, nm)
        for f in failures:
            print("FAIL " + f)
        print(f"{objects} objects of the window system and the operating system: {len(failures)} break the axes")
        ok = ok and not failures
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
