#!/usr/bin/env python3
"""Writes unicode_golden.txt: the host's character classes and case mappings of every code point.

Run by hand when the expected behaviour needs refreshing; the tests only read the output.
Code points the host's Unicode database leaves unassigned are listed under "skip", since ICU may
know a newer Unicode version.
"""
import re
import sys
import unicodedata

WORD = re.compile(r"\w")


def ranges(pred):
    out, start = [], None
    for c in range(0x110000 + 1):
        hit = c < 0x110000 and pred(c)
        if hit and start is None:
            start = c
        elif not hit and start is not None:
            out.append(f"{start:x}" if start == c - 1 else f"{start:x}-{c - 1:x}")
            start = None
    return " ".join(out)


def seq(s):
    return ".".join(f"{ord(ch):x}" for ch in s)


def main():
    lines = [f"# Python {sys.version.split()[0]}, Unicode {unicodedata.unidata_version}"]
    lines.append("skip " + ranges(lambda c: unicodedata.category(chr(c)) == "Cn"))
    props = {
        "alpha": str.isalpha, "decimal": str.isdecimal, "digit": str.isdigit,
        "numeric": str.isnumeric, "alnum": str.isalnum, "space": str.isspace,
        "word": lambda s: WORD.match(s) is not None,
        "upper": str.isupper, "lower": str.islower,
    }
    for name, fn in props.items():
        lines.append(f"{name} " + ranges(lambda c: fn(chr(c))))
    for c in range(0x110000):
        ch = chr(c)
        if unicodedata.category(ch) in ("Cn", "Cs"):
            continue
        lo, up, cap = ch.lower(), ch.upper(), ch.capitalize()
        if (lo, up, cap) != (ch, ch, ch):
            lines.append(f"case {c:x} {seq(lo)} {seq(up)} {seq(cap)}")
    with open(sys.argv[1] if len(sys.argv) > 1 else "unicode_golden.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
