#!/usr/bin/env python3
"""Reads the resources back from built Windows programs and checks that each
has the program's icon (group icon 128) and a version resource whose numbers
and texts are the build's version and the file's own name.

    check-resources.py VERSION PROGRAM.exe...
"""
import os
import re
import subprocess
import sys

WINDRES = os.environ.get("WINDRES", "x86_64-w64-mingw32-windres")


def resources(exe):
    # windres decompiles the .rsrc section of a PE file into resource script;
    # it fails on a program that has none.
    run = subprocess.run([WINDRES, "-i", exe, "-O", "rc"], capture_output=True, text=True)
    return run.stdout if run.returncode == 0 else ""


def check(exe, version):
    rc = resources(exe)
    name = os.path.basename(exe)
    numbers = (version.split(".") + ["0"] * 4)[:4]
    values = dict(re.findall(r'VALUE "(\w+)", "((?:[^"\\]|\\.)*)"', rc))
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": name,
        "ProductName": "Nokia KEL Manager",
    }
    faults = []
    for key in ("FileVersion", "ProductVersion", "FileDescription", "ProductName",
                "OriginalFilename", "LegalCopyright"):
        if not values.get(key):
            faults.append(f"no {key}")
        elif key in expected and values[key] != expected[key]:
            faults.append(f"{key} is {values[key]!r}, not {expected[key]!r}")
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        found = re.search(rf"^\s*{field} (.*)$", rc, re.M)
        got = [n.strip() for n in found.group(1).split(",")] if found else None
        if got != numbers:
            faults.append(f"{field} is {got}, not {numbers}")
    if not re.search(r"^128 14 /\* RT_GROUP_ICON \*/", rc, re.M):
        faults.append("no icon 128")
    for fault in faults:
        print(f"{exe}: {fault}", file=sys.stderr)
    if not faults:
        print(f"{name}: version {version}, {values['FileDescription']!r}, icon 128")
    return not faults


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    version = sys.argv[1]
    results = [check(exe, version) for exe in sys.argv[2:]]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
