#!/usr/bin/python3
"""Tries to lock one byte of a file with a plain fcntl lock, as another program would.

    lock_byte.py FILE OFFSET read|write

Exits 0 when the lock was taken (and lets it go), 1 when another process holds the byte.
"""

import fcntl
import os
import sys


def main():
    path, offset, kind = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, (fcntl.LOCK_SH if kind == "read" else fcntl.LOCK_EX) | fcntl.LOCK_NB, 1, offset)
    except OSError:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
