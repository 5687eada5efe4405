#!/usr/bin/env python3
"""What a Windows user downloads, beside the installer.

  release.py guide GUIDE.md OUT.txt          the guide as Notepad opens it
  release.py zip OUT.zip FILE=NAME...        the portable zip
  release.py sums OUT FILE...                SHA256SUMS, as sha256sum -c reads it
"""
import hashlib
import os
import sys
import zipfile


def guide(source, out):
    # UTF-8 with a byte-order mark and CRLF: every Notepad shows it as written.
    with open(source, encoding="utf-8") as f:
        text = f.read()
    with open(out, "w", encoding="utf-8-sig", newline="\r\n") as f:
        f.write(text)


def portable(out, members):
    # Fixed times and order, so the same files give the same zip. Names
    # beyond ASCII are marked UTF-8 (zipfile does), as Explorer reads them.
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for member in members:
            path, name = member.split("=", 1)
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read())
    os.replace(tmp, out)


def sums(out, files):
    lines = []
    for path in files:
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        lines.append(f"{digest}  {os.path.basename(path)}\n")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.writelines(lines)


def main(argv):
    if len(argv) >= 3 and argv[0] == "guide":
        guide(argv[1], argv[2])
    elif len(argv) >= 3 and argv[0] == "zip":
        portable(argv[1], argv[2:])
    elif len(argv) >= 3 and argv[0] == "sums":
        sums(argv[1], argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
