"""Reads one tag of a dBase IV production index (.MDX) on its own, without the program's code,
and compares it with the table it indexes (read with python3-dbfread).

    mdx_walk.py TABLE.dbf INDEX.MDX TAG

Prints nothing and exits 0 when the index lists every record of the table (deleted ones included,
as dBase keeps them) exactly once under the record's key, in key order with equal keys by record
number, with all leaves at one depth and every separator the highest key below it. Otherwise
prints one fault a line and exits 1.

The record's key is the tag's key expression evaluated over the record (tag_expr.py), cut or padded
with blanks to the key length. A tag with a FOR condition lists only the records it holds for; a
unique tag (flag 0x40 at byte 8 of its header, or byte 23) one record a key, the first in the file;
a descending tag (flag 0x08) goes from the highest key, equal keys still by record number.

A character tag's key is the field's bytes, in byte order. A numeric tag's key is 12 bytes of packed
decimal digits, in the order of the numbers they stand for: byte 0 is 52 plus the place of the first
significant digit against the point (its digits before the point, or minus the zeros after it), byte 1
the count of digits << 2 | 0x01, | 0x80 for a negative number, then the digits two a byte, high
nibble first. Zero (and a blank field) is 52, 0x01 and no digits.
"""

import re
import struct
import sys
from decimal import Decimal

import dbfread

import tag_expr

NUMERIC_KEY = 12


def le16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def le32(b, at):
    return struct.unpack_from("<I", b, at)[0]


class IndexFault(Exception):
    pass


def number_key(field):
    """The key of a numeric field's bytes: the number at its start, blanks around it ignored."""
    text = re.match(r"[+-]?\d*(\.\d*)?", field.decode("ascii", "replace").strip()).group(0)
    return number_key_of(Decimal(text) if re.search(r"\d", text) else Decimal(0))


def number_key_of(value):
    """The key of a number."""
    sign, digits, exponent = value.as_tuple()
    digits = list(digits)
    if exponent > 0:
        digits += [0] * exponent
        exponent = 0
    while digits and digits[0] == 0:
        digits.pop(0)
    while digits and digits[-1] == 0 and exponent < 0:  # zeros after the point say nothing
        digits.pop()
        exponent += 1
    digits = digits[:20]
    if not digits:
        return bytes([52, 0x01]) + bytes(10)
    place = len(digits) + exponent  # digits before the point; zero or less below 1
    packed = bytearray(10)
    for i, d in enumerate(digits):
        packed[i // 2] |= d << 4 if i % 2 == 0 else d
    return bytes([52 + place, len(digits) << 2 | 0x01 | (0x80 if sign else 0)]) + bytes(packed)


def number_of(key):
    """The number a numeric key stands for."""
    count = key[1] >> 2 & 0x1F
    nibbles = [n for b in key[2:12] for n in (b >> 4, b & 0x0F)]
    if count > 20 or any(n > 9 for n in nibbles) or any(nibbles[count:]) or not key[1] & 0x01:
        raise IndexFault("%s is no numeric key" % key.hex())
    if count == 0:
        return Decimal(0)
    value = Decimal(int("".join(str(n) for n in nibbles[:count]))).scaleb(key[0] - 52 - count)
    return -value if key[1] & 0x80 else value


def order_of(key_type):
    """How keys of a tag of this type go in order."""
    return number_of if key_type == "N" else (lambda key: key)


def read_tag(path, tag):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 2048:
        raise IndexFault("the index is shorter than its header")
    page = 512
    block_size = le16(data, 22)
    if block_size != le16(data, 20) * page or block_size == 0:
        raise IndexFault("block size %d does not match %d pages" % (block_size, le16(data, 20)))
    if le32(data, 32) * page != len(data):
        raise IndexFault("header says %d pages, the file holds %d bytes" % (le32(data, 32), len(data)))
    for slot in range(le16(data, 28)):
        at = 544 + 32 * slot
        name = data[at + 4:at + 15].split(b"\0")[0].decode("ascii")
        if name.upper() == tag.upper():
            header_page = le32(data, at)
            break
    else:
        raise IndexFault("no tag %s" % tag)

    def block(number):
        start = number * page
        if number == 0 or start + block_size > len(data):
            raise IndexFault("page %d lies outside the file" % number)
        return data[start:start + block_size]

    header = block(header_page)
    root = le32(header, 0)
    key_type = chr(header[9])
    key_length = le16(header, 12)
    item = le16(header, 18)
    if item < key_length + 4 or item > block_size - 12:
        raise IndexFault("item length %d does not fit key length %d" % (item, key_length))
    if key_type not in "CN" or (key_type == "N" and key_length != NUMERIC_KEY):
        raise IndexFault("a tag of type %r with keys of %d bytes" % (key_type, key_length))
    order = order_of(key_type)
    descending = bool(header[8] & 0x08)
    unique = bool(header[8] & 0x40) or header[23] != 0
    expression = header[24:244].split(b"\0")[0].decode("ascii").rstrip()
    condition = header[762:982].split(b"\0")[0].decode("ascii").rstrip() if header[245] else None

    entries = []
    leaf_depths = set()
    seen_pages = set()

    def walk(number, depth):
        if number in seen_pages:
            raise IndexFault("page %d is reached twice" % number)
        seen_pages.add(number)
        node = block(number)
        n = le32(node, 0)
        if 8 + n * item + 4 > block_size:
            raise IndexFault("page %d holds %d keys, more than fit" % (number, n))
        slots = [(le32(node, 8 + i * item), node[12 + i * item:12 + i * item + key_length]) for i in range(n)]
        after = le32(node, 8 + n * item)
        if after == 0:
            leaf_depths.add(depth)
            entries.extend((key, recno) for recno, key in slots)
            return
        for child, separator in slots:
            first = len(entries)
            walk(child, depth + 1)
            below = [key for key, _ in entries[first:]]
            highest = (min if descending else max)(below, key=order) if below else None
            if below and highest != separator:
                raise IndexFault("page %d: a separator is not the highest key below it" % number)
        walk(after, depth + 1)

    walk(root, 0)
    if len(leaf_depths) > 1:
        raise IndexFault("leaves at depths %s" % sorted(leaf_depths))
    return entries, {"type": key_type, "length": key_length, "descending": descending, "unique": unique,
                     "expression": expression, "condition": condition}


def raw_records(path):
    """Every record's bytes by number, deleted ones included, and the fields for tag_expr."""
    table = dbfread.DBF(path, raw=True, load=False)
    h = table.header
    with open(path, "rb") as f:
        data = f.read()
    records = {}
    for recno in range(1, h.numrecords + 1):
        at = h.headerlen + (recno - 1) * h.recordlen
        records[recno] = data[at:at + h.recordlen]
        if len(records[recno]) < h.recordlen:
            raise IndexFault("record %d is cut short" % recno)
    if sum(r[0:1] != b"*" for r in records.values()) != sum(1 for _ in table):
        raise IndexFault("dbfread counts other live records")
    return records, tag_expr.table_fields(table.fields)


def expected_entries(tag, records, fields):
    """The entries the tag should hold, in its order."""
    try:
        kind, key_of = tag_expr.compile(tag["expression"], fields)
        keep = tag_expr.compile(tag["condition"], fields) if tag["condition"] is not None else ("L", None)
    except tag_expr.Unsupported as e:
        raise IndexFault("cannot evaluate the tag's expressions: %s" % e)
    if kind != tag["type"] or keep[0] != "L":
        raise IndexFault("the expression gives %s keys for a tag of type %s" % (kind, tag["type"]))
    length = tag["length"]
    entries = []
    for recno, record in records.items():
        if keep[1] is not None and not keep[1](record):
            continue
        value = key_of(record)
        key = number_key_of(value) if kind == "N" else value[:length].ljust(length, b" ")
        entries.append((key, recno))
    order = order_of(tag["type"])
    entries.sort(key=lambda e: e[1])
    entries.sort(key=lambda e: order(e[0]), reverse=tag["descending"])
    if tag["unique"]:
        first = {}
        for key, recno in entries:
            first.setdefault(key, recno)
        entries = [(key, recno) for key, recno in entries if first[key] == recno]
    return entries


def check(table_path, index_path, tag):
    entries, info = read_tag(index_path, tag)
    records, fields = raw_records(table_path)
    want = expected_entries(info, records, fields)
    faults = []
    if entries == want:
        return faults
    order = order_of(info["type"])
    by_order = sorted(entries, key=lambda e: e[1])
    by_order.sort(key=lambda e: order(e[0]), reverse=info["descending"])
    if entries != by_order:
        faults.append("the entries are out of order")
    listed, wanted = set(entries), set(want)
    for key, recno in sorted(listed - wanted, key=lambda e: e[1]):
        faults.append("an entry lists record %d under %r, which the table does not give" % (recno, key))
    for key, recno in sorted(wanted - listed, key=lambda e: e[1]):
        faults.append("record %d is not listed under its key %r" % (recno, key))
    if len(entries) != len(listed):
        faults.append("an entry is listed twice")
    return faults or ["the entries differ from the table's"]


def main():
    try:
        faults = check(sys.argv[1], sys.argv[2], sys.argv[3])
    except IndexFault as e:
        faults = [str(e)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
