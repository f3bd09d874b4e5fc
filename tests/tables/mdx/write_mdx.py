"""Writes a dBase IV production index (.MDX) for a table on its own, without the program's code, the way
another dBase program would leave it: one tag per definition, every record listed (deleted ones too) in
key order, equal keys by record number. A definition is a field's name, which gives an ascending tag of
that name over the field, or one as dBase's INDEX ON takes it:

    NAME=EXPRESSION [FOR CONDITION] [DESCENDING] [UNIQUE]

The expressions are evaluated by tag_expr.py. A character key gets a character tag as long as the
expression's widest value; a numeric key a numeric tag, with mdx_walk's 12-byte packed decimal keys in the
order of their numbers. A FOR condition leaves out the records it does not hold for, a unique tag lists
the first record of each key, a descending one goes from the highest key.

    write_mdx.py TABLE.dbf INDEX.MDX PER_LEAF DEFINITION [DEFINITION ...]

PER_LEAF (3 or more) caps the keys in a leaf and the children of an interior block, so that even a
small table gets a tree of several levels. The tags' headers come first, then their trees, tag by tag.
"""

import datetime
import struct
import sys

import os

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "drills"))
import mdx_walk  # noqa: E402  (the table's raw records, deleted ones included, and the entries a tag holds)
import tag_expr  # noqa: E402

PAGE = 512
BLOCK_PAGES = 2
BLOCK = PAGE * BLOCK_PAGES


def definition(text):
    """Tag name, expression, condition, descending, unique."""
    name, _, rest = text.partition("=")
    rest = rest or name
    flags = set()
    while rest.split() and rest.split()[-1].upper() in ("DESCENDING", "UNIQUE"):
        words = rest.split()
        flags.add(words[-1].upper())
        rest = rest[:rest.rstrip().rfind(" ")] if len(words) > 1 else ""
    expression, _, condition = rest.partition(" FOR ")
    return name.upper(), expression.strip(), condition.strip() or None, "DESCENDING" in flags, "UNIQUE" in flags


def widest(kind, key_of, fields):
    """A character key's length: the expression's value for a record whose every field is filled."""
    if kind != "C":
        return mdx_walk.NUMERIC_KEY
    record = bytearray(b" " * (1 + sum(w for _, _, w in fields.values())))
    for ftype, offset, width in fields.values():
        fill = {"C": b"X" * width, "N": b"9" * width, "D": b"19991231", "L": b"T"}.get(ftype, b" " * width)
        record[offset:offset + width] = fill[:width]
    return len(key_of(bytes(record)))


def tag_keys(table_path, text):
    """The tag's description for mdx_walk and its entries in order."""
    name, expression, condition, descending, unique = definition(text)
    records, fields = mdx_walk.raw_records(table_path)
    kind, key_of = tag_expr.compile(expression, fields)
    if kind not in "CN":
        raise SystemExit("%s gives neither character nor numeric keys" % expression)
    tag = {"name": name, "type": kind, "length": widest(kind, key_of, fields), "descending": descending,
           "unique": unique, "expression": expression, "condition": condition}
    return tag, mdx_walk.expected_entries(tag, records, fields)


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
    tags = [tag_keys(table_path, text) for text in sys.argv[4:]]
    today = datetime.date.today()
    date = bytes([today.year - 1900, today.month, today.day])
    w = Writer()
    tag_pages = [w.allocate() for _ in tags]
    slots = bytearray()
    for number, ((tag, entries), header_page) in enumerate(zip(tags, tag_pages), start=1):
        name, key_type, width = tag["name"], tag["type"], tag["length"]
        item_len = (width + 4 + 3) // 4 * 4
        max_keys = (BLOCK - 12) // item_len
        root = w.tree(entries, width, item_len, min(per_leaf, max_keys))
        th = bytearray(BLOCK)
        struct.pack_into("<II", th, 0, root, 0)
        th[8] = 0x10 | (0x08 if tag["descending"] else 0) | (0x40 if tag["unique"] else 0)
        th[9] = ord(key_type)
        th[11] = 0x1B
        struct.pack_into("<HHHH", th, 12, width, max_keys, 0, item_len)
        th[23] = 0x40 if tag["unique"] else 0
        th[24:24 + len(tag["expression"])] = tag["expression"].encode("cp1251")
        if tag["condition"] is not None:
            th[245] = 1
            th[762:762 + len(tag["condition"])] = tag["condition"].encode("cp1251")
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
    struct.pack_into("<H", head, 28, len(tags))
    struct.pack_into("<II", head, 32, w.next_page, 0)
    head[44:47] = date
    head[544:544 + len(slots)] = slots
    names = [tag["name"] for tag, _ in tags]
    if len(names) > 1:
        # The first slot's children: later names sorting before it on the left, after it on the right.
        left = [i + 1 for i, f in enumerate(names[1:], start=1) if f < names[0]]
        right = [i + 1 for i, f in enumerate(names[1:], start=1) if f > names[0]]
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
