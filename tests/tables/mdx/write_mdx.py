"""Writes a dBase IV production index (.MDX) for a table on its own, without the program's code, the way
another dBase program would leave it: one ascending tag per field named, each tag named and keyed after
its field, every record listed (deleted ones too) in key order, equal keys by record number. A character
field gets a character tag; a numeric field a numeric tag, with mdx_walk's 12-byte packed decimal keys
in the order of their numbers.

    write_mdx.py TABLE.dbf INDEX.MDX PER_LEAF FIELD [FIELD ...]

PER_LEAF (3 or more) caps the keys in a leaf and the children of an interior block, so that even a
small table gets a tree of several levels. The tags' headers come first, then their trees, tag by tag.
"""

import datetime
import struct
import sys

import os

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "drills"))
import mdx_walk  # noqa: E402  (the table's raw records, deleted ones included)

PAGE = 512
BLOCK_PAGES = 2
BLOCK = PAGE * BLOCK_PAGES


def field_keys(table_path, name):
    """The tag's entries in order, its key type and its key length."""
    fields = [f for f in dbfread.DBF(table_path, raw=True, load=False).fields if f.name.upper() == name.upper()]
    if not fields or fields[0].type not in "CN":
        raise SystemExit("the table has no character or numeric field %s" % name)
    keys = mdx_walk.table_keys(table_path, name)
    if fields[0].type == "C":
        return sorted((key, recno) for recno, key in keys.items()), "C", fields[0].length
    entries = [(mdx_walk.number_key(key), recno) for recno, key in keys.items()]
    entries.sort(key=lambda e: (mdx_walk.number_of(e[0]), e[1]))
    return entries, "N", mdx_walk.NUMERIC_KEY


def block(n, items, item_len, last_ptr):
    out = bytearray(BLOCK)
    struct.pack_into("<I", out, 0, n)
    at = 8
    for ptr, key in items:
        struct.pack_into("<I", out, at, ptr)
        out[at + 4:at + 4 + len(key)] = key
        at += item_len
    struct.pack_into("<I", out, 8 + n * item_len, last_ptr)
    return bytes(out)


class Writer:
    def __init__(self):
        self.blocks = {}  # page -> bytes
        self.next_page = 4

    def allocate(self):
        page = self.next_page
        self.next_page += BLOCK_PAGES
        return page

    def tree(self, entries, key_len, item_len, per_leaf):
        """Returns the root page; leaves first, then each level above them."""
        level = []  # (page, highest key)
        chunks = [entries[i:i + per_leaf] for i in range(0, len(entries), per_leaf)] or [[]]
        for chunk in chunks:
            page = self.allocate()
            self.blocks[page] = block(len(chunk), [(r, k) for k, r in chunk], item_len, 0)
            level.append((page, chunk[-1][0] if chunk else b""))
        while len(level) > 1:
            upper = []
            groups = (len(level) + per_leaf - 1) // per_leaf
            for g in range(groups):
                group = level[len(level) * g // groups:len(level) * (g + 1) // groups]
                page = self.allocate()
                items = [(p, k) for p, k in group[:-1]]
                self.blocks[page] = block(len(items), items, item_len, group[-1][0])
                upper.append((page, group[-1][1]))
            level = upper
        return level[0][0]


def main():
    table_path, index_path, per_leaf = sys.argv[1], sys.argv[2], int(sys.argv[3])
    fields = [f.upper() for f in sys.argv[4:]]
    today = datetime.date.today()
    date = bytes([today.year - 1900, today.month, today.day])
    w = Writer()
    tag_pages = [w.allocate() for _ in fields]
    slots = bytearray()
    for number, (name, header_page) in enumerate(zip(fields, tag_pages), start=1):
        entries, key_type, width = field_keys(table_path, name)
        item_len = (width + 4 + 3) // 4 * 4
        max_keys = (BLOCK - 12) // item_len
        root = w.tree(entries, width, item_len, min(per_leaf, max_keys))
        th = bytearray(BLOCK)
        struct.pack_into("<II", th, 0, root, 0)
        th[8] = 0x10
        th[9] = ord(key_type)
        th[11] = 0x1B
        struct.pack_into("<HHHH", th, 12, width, max_keys, 0, item_len)
        th[24:24 + len(name)] = name.encode("ascii")
        th[246] = 1 if entries else 0
        struct.pack_into("<II", th, 248, root, root)
        th[257:260] = date
        w.blocks[header_page] = bytes(th)
        slot = bytearray(32)
        struct.pack_into("<I", slot, 0, header_page)
        slot[4:4 + len(name)] = name.encode("ascii")
        slot[15] = 0x10
        # Slots form a binary tree by name: the first is the root, each later one hangs below it.
        if number > 1:
            slot[18] = 1
        slot[19] = 0x02
        slot[20] = ord(key_type)
        slots += slot
    head = bytearray(4 * PAGE)
    head[0] = 2
    head[1:4] = date
    stem = table_path.rsplit("/", 1)[-1].rsplit(".", 1)[0].encode("ascii")[:15]
    head[4:4 + len(stem)] = stem
    struct.pack_into("<HH", head, 20, BLOCK_PAGES, BLOCK)
    head[24], head[25], head[26] = 1, 48, 32
    struct.pack_into("<H", head, 28, len(fields))
    struct.pack_into("<II", head, 32, w.next_page, 0)
    head[44:47] = date
    head[544:544 + len(slots)] = slots
    if len(fields) > 1:
        # The first slot's children: later names sorting before it on the left, after it on the right.
        left = [i + 1 for i, f in enumerate(fields[1:], start=1) if f < fields[0]]
        right = [i + 1 for i, f in enumerate(fields[1:], start=1) if f > fields[0]]
        head[544 + 16] = left[0] if left else 0
        head[544 + 17] = right[0] if right else 0
    out = bytearray(w.next_page * PAGE)
    out[0:len(head)] = head
    for page, data in w.blocks.items():
        out[page * PAGE:page * PAGE + len(data)] = data
    with open(index_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
