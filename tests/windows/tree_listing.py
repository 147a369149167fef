#!/usr/bin/env python3
"""What a run left in a folder, as compare_with_linux.sh compares it.

    tree_listing.py [--shift-jis] DIR SINCE
    tree_listing.py [--shift-jis] --compare LINUXDIR WINDOWSDIR SINCE

One line per file and folder under DIR, sorted by name: type (f or d), size
and the start of the SHA-256 of the bytes (- for a folder), modification
time, name. A time at or after SINCE (the
comparison's start, in seconds) is "now": the run made that file or folder
without giving it a time. The files .out, .err and .status are the
comparison's own and are left out. With --compare, the lines that differ
between two folders (status 1 when any does).

Names are shown as Windows holds them, so that a Linux run and a Windows run
give the same lines: a name a classic tool took from a disk is Shift_JIS
bytes on Linux and the same characters on Windows, and Windows writes a
name it cannot hold by the safe-name rule of common/host_system.h. Each
name goes through that rule (a name Windows wrote comes out as it went in)
and is then read as UTF-8, or as Shift_JIS where it is no UTF-8. With
--shift-jis the names are a classic disk tool's (Shift_JIS from a disk),
otherwise d88's and lzss's (UTF-8).
"""
import hashlib
import os
import sys

OWN_FILES = {".out", ".err", ".status"}
FORBIDDEN = set(b'<>:"/\\|?*')
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {p + str(n) for p in ("COM", "LPT") for n in range(1, 10)}


def is_lead(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def is_trail(b):
    return 0x40 <= b <= 0x7E or 0x80 <= b <= 0xFC


def shift_jis_character(unit):
    """The character of one or two Shift_JIS bytes, None when they make none."""
    if len(unit) == 1 and unit[0] >= 0x80 and not 0xA1 <= unit[0] <= 0xDF:
        return None  # one byte is a character only as half-width kana
    try:
        return unit.decode("cp932")
    except UnicodeDecodeError:
        return None


def safe_bytes(name, shift_jis):
    """safeFileName of host_system.h."""
    out = bytearray(name)
    i = 0
    while i < len(out):
        b = out[i]
        if not shift_jis or b < 0x80:
            if b < 0x20 or b in FORBIDDEN:
                out[i] = ord("_")
            i += 1
            continue
        width = 2 if is_lead(b) and i + 1 < len(out) and is_trail(out[i + 1]) else 1
        if shift_jis_character(bytes(out[i:i + width])) is None:
            out[i:i + width] = b"_" * width
        i += width
    i = len(out)
    while i > 0 and out[i - 1] in b". ":
        out[i - 1] = ord("_")
        i -= 1
    part_end = out.find(b".") if b"." in out else len(out)
    if bytes(out[:part_end]).decode("latin-1").upper() in DEVICES:
        out[part_end:part_end] = b"_"
    return bytes(out)


def as_windows_holds(name, shift_jis):
    safe = safe_bytes(name, shift_jis)
    try:
        return safe.decode("utf-8")
    except UnicodeDecodeError:
        pass
    text, i = "", 0
    while i < len(safe):
        width = 2 if is_lead(safe[i]) and i + 1 < len(safe) else 1
        text += shift_jis_character(safe[i:i + width]) or "\ufffd"
        i += width
    return text


def listing(top, since, shift_jis):
    """(name, line) of every file and folder under top, in name order."""
    top = os.fsencode(top)
    lines = []
    for here, dirs, files in os.walk(top):
        for entry in dirs + files:
            path = os.path.join(here, entry)
            relative = os.path.relpath(path, top)
            if os.path.basename(relative).decode("latin-1") in OWN_FILES:
                continue
            st = os.lstat(path)
            folder = entry in dirs
            mtime = "now" if int(st.st_mtime) >= since else str(int(st.st_mtime))
            if folder:
                content = "- -"
            else:
                with open(path, "rb") as f:
                    content = f"{st.st_size} {hashlib.sha256(f.read()).hexdigest()[:16]}"
            # The disk tools' names lie in their folders 000, 001, ...; the
            # files beside those (the image) have the host's names.
            parts = relative.split(b"/")
            name = "/".join(as_windows_holds(part, shift_jis and depth > 0)
                            for depth, part in enumerate(parts))
            lines.append((name, f"{'d' if folder else 'f'} {content} {mtime} {name}"))
    return sorted(lines)


def show(line):
    sys.stdout.buffer.write(line.encode("utf-8", "backslashreplace") + b"\n")


def compare(linux, windows, since, shift_jis):
    """Differences between what the Linux run and the Windows run left.

    Names that differ only where the safe-name rule changes them become one
    name on Windows, where the file written last takes it: that is said, not
    counted, when the Windows file is one of the Linux run's.
    """
    ours, theirs = {}, {}
    for name, line in listing(linux, since, shift_jis):
        ours.setdefault(name, []).append(line)
    # Windows holds every name as characters: Wine gives them in UTF-8.
    for name, line in listing(windows, since, False):
        theirs.setdefault(name, []).append(line)
    differs = False
    for name in sorted(set(ours) | set(theirs)):
        mine, other = ours.get(name, []), theirs.get(name, [])
        if len(mine) > 1 and len(other) == 1 and other[0] in mine:
            show(f"  note: {len(mine)} names are one on Windows: {name}")
        elif mine != other:
            differs = True
            for line in mine:
                show(f"< {line}")
            for line in other:
                show(f"> {line}")
    return 1 if differs else 0


def main():
    args = sys.argv[1:]
    shift_jis = "--shift-jis" in args
    args = [a for a in args if a != "--shift-jis"]
    if args[0] == "--compare":
        sys.exit(compare(args[1], args[2], int(args[3]), shift_jis))
    for _, line in listing(args[0], int(args[1]), shift_jis):
        show(line)


if __name__ == "__main__":
    main()
