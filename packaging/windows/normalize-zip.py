#!/usr/bin/python3
"""normalize-zip.py - rewrites a zip in place so that its bytes depend on its members' names,
contents and permissions alone: members in name order, each with one given time, deflated at one
level, without the extra fields that carry owners and the clock.

Usage: normalize-zip.py EPOCH ZIP (EPOCH: seconds since 1970, UTC, as SOURCE_DATE_EPOCH)."""

import os
import sys
import time
import zipfile

# The zip format's first representable time, 1980-01-01 00:00:00 UTC.
EARLIEST = 315532800


def normalize(epoch, path):
    stamp = time.gmtime(max(epoch, EARLIEST))[:6]
    with zipfile.ZipFile(path) as source:
        members = sorted(((info, source.read(info)) for info in source.infolist()),
                         key=lambda member: member[0].filename)
    temporary = path + ".normalizing"
    with zipfile.ZipFile(temporary, "w") as target:
        for info, data in members:
            fixed = zipfile.ZipInfo(info.filename, stamp)
            # Unix attributes: the mode in the high half, as the staging folder had it.
            fixed.create_system = 3
            fixed.external_attr = info.external_attr
            fixed.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(fixed, data, compresslevel=9)
    os.replace(temporary, path)


def main(arguments):
    if len(arguments) != 2 or not arguments[0].isdigit():
        sys.stderr.write("usage: normalize-zip.py EPOCH ZIP\n")
        return 2
    normalize(int(arguments[0]), arguments[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
