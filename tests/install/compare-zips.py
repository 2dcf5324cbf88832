#!/usr/bin/python3
"""compare-zips.py - prints how two zips differ, member by member: members only in one, a
different member order, and for each member in both its differing header fields and contents.
Exits 1 when they differ anywhere (their bytes included), 0 when they are the same.

Usage: compare-zips.py FIRST SECOND"""

import sys
import zipfile

FIELDS = ("date_time", "compress_type", "create_system", "create_version", "extract_version",
          "flag_bits", "external_attr", "internal_attr", "extra", "comment", "CRC",
          "compress_size", "file_size")


def main(arguments):
    if len(arguments) != 2:
        sys.stderr.write("usage: compare-zips.py FIRST SECOND\n")
        return 2
    first, second = (zipfile.ZipFile(path) for path in arguments)
    firsts = {info.filename: info for info in first.infolist()}
    seconds = {info.filename: info for info in second.infolist()}
    differences = []
    for name in sorted(firsts.keys() - seconds.keys()):
        differences.append(f"{name}: only in the first")
    for name in sorted(seconds.keys() - firsts.keys()):
        differences.append(f"{name}: only in the second")
    common = [name for name in firsts if name in seconds]
    if common != [name for name in seconds if name in firsts]:
        differences.append("the members are in another order: " + ", ".join(common) + " / " +
                           ", ".join(name for name in seconds if name in firsts))
    for name in common:
        fields = [f"{field} {getattr(firsts[name], field)!r} / {getattr(seconds[name], field)!r}"
                  for field in FIELDS
                  if getattr(firsts[name], field) != getattr(seconds[name], field)]
        if first.read(name) != second.read(name):
            fields.append("contents")
        if fields:
            differences.append(f"{name}: " + "; ".join(fields))
    if first.comment != second.comment:
        differences.append("the archive comments differ")
    with open(arguments[0], "rb") as one, open(arguments[1], "rb") as other:
        if not differences and one.read() != other.read():
            differences.append("every member is the same; the bytes between them differ")
    for difference in differences:
        print("  " + difference)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
