#!/usr/bin/env python3
"""Checks that a text for Windows users reads as one in Notepad: UTF-8, every
line ended by CR LF (no lone LF or CR), and plain text rather than Markdown.

    check-readme.py FILE...
"""
import re
import sys


def faults(data):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        yield f"not UTF-8 at byte {error.start}"
        return
    if text.startswith("\ufeff"):
        yield "begins with a byte-order mark"
    if text and not text.endswith("\r\n"):
        yield "the last line has no CR LF"
    for number, line in enumerate(text.split("\r\n"), 1):
        if "\n" in line or "\r" in line:
            yield f"line {number}: a line end other than CR LF"
        if re.match(r"\s*(```|#+ )", line) or "`" in line:
            yield f"line {number}: Markdown"


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for name in sys.argv[1:]:
        with open(name, "rb") as f:
            found = list(faults(f.read()))
        for fault in found[:10]:
            print(f"{name}: {fault}", file=sys.stderr)
        failed |= bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
