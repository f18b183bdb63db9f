#!/usr/bin/env python3
"""Prints the ranges of general category Nd (decimal digits) as C++ initialisers
for kDecimalDigits in src/engine/unicode.cpp, using this interpreter's Unicode data."""
import sys
import unicodedata


def main() -> None:
    ranges: list[list[int]] = []
    for cp in range(sys.maxunicode + 1):
        if unicodedata.category(chr(cp)) == "Nd":
            if ranges and ranges[-1][1] == cp - 1:
                ranges[-1][1] = cp
            else:
                ranges.append([cp, cp])
    print(f"// Unicode {unicodedata.unidata_version}: {len(ranges)} ranges")
    line = "   "
    for lo, hi in ranges:
        item = " {0x%04X, 0x%04X}," % (lo, hi)
        if len(line) + len(item) > 100:
            print(line)
            line = "   "
        line += item
    print(line)


if __name__ == "__main__":
    main()
