"""Evaluates the key and FOR expressions of dBase index tags over a table's raw records, on its own, without
the program's code: field names, '...' "..." [...] texts, numbers, .T. .F., UPPER LOWER TRIM RTRIM LEFT
SUBSTR STR DTOS, + and - on texts (- moves the left text's blanks to the end) and numbers, unary minus,
= <> # != (texts over the right one's length) == (whole texts, trailing blanks aside), < <= > >= on numbers
and dates, $ (text within text), .AND. .OR. .NOT. ! and parentheses.

    compile(text, fields) -> (kind, function of a record's bytes) or raises Unsupported

kind is "C", "N", "D" or "L"; a text is windows-1251 bytes, a number a Decimal, a date its 8 bytes.
fields maps an upper-case name to (type, offset, width), offset counted from the record's first byte.
"""

import re
from decimal import ROUND_HALF_UP, Decimal


class Unsupported(Exception):
    pass


TOKEN = re.compile(r"""\s*(?:(?P<text>'[^']*'|"[^"]*"|\[[^\]]*\])|(?P<dot>\.(?:AND|OR|NOT|T|F)\.)|"""
                   r"""(?P<num>\d+\.?\d*|\.\d+)|(?P<name>[A-Za-z_]\w*)|(?P<op>==|<>|!=|<=|>=|[-+=#<>$!(),]))""",
                   re.IGNORECASE)


def tokens(text):
    out, at = [], 0
    while text[at:].strip():
        m = TOKEN.match(text, at)
        if not m:
            raise Unsupported("cannot read %r" % text[at:])
        kind = m.lastgroup
        value = m.group(kind)
        out.append((kind, value.upper() if kind in ("dot", "name") else value))
        at = m.end()
    return out


def change_case(data, upper):
    out = bytearray()
    for b in data:
        try:
            c = bytes([b]).decode("cp1251")
            changed = (c.upper() if upper else c.lower()).encode("cp1251")
            out += changed if len(changed) == 1 else bytes([b])
        except UnicodeError:
            out.append(b)
    return bytes(out)


def dbase_str(number, width=10, decimals=0):
    decimals = max(0, min(decimals, width - 2 if width > 1 else 0))
    text = str(number.quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP))
    if text.startswith("-") and Decimal(text) == 0:
        text = text[1:]
    text = text.rjust(width)
    return (b"*" * width) if len(text) > width else text.encode("ascii")


FUNCTIONS = {  # name: (first argument's kind, fewest and most arguments)
    "UPPER": ("C", 1, 1), "LOWER": ("C", 1, 1), "TRIM": ("C", 1, 1), "RTRIM": ("C", 1, 1),
    "LEFT": ("C", 2, 2), "SUBSTR": ("C", 2, 3), "STR": ("N", 1, 3), "DTOS": ("D", 1, 1),
}


def apply(name, args):
    a = args[0]
    if name == "UPPER":
        return change_case(a, True)
    if name == "LOWER":
        return change_case(a, False)
    if name in ("TRIM", "RTRIM"):
        return a.rstrip(b" ")
    if name == "LEFT":
        return a[:max(0, int(args[1]))]
    if name == "SUBSTR":
        start = int(args[1])
        if start < 1 or start > len(a):
            return b""
        return a[start - 1:] if len(args) < 3 else a[start - 1:start - 1 + max(0, int(args[2]))]
    if name == "STR":
        return dbase_str(a, *(int(x) for x in args[1:]))
    return a  # DTOS: the date's own digits


class Parser:
    def __init__(self, text, fields):
        self.t = tokens(text)
        self.i = 0
        self.fields = fields

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else (None, None)

    def accept(self, value):
        if self.peek()[1] == value:
            self.i += 1
            return True
        return False

    def parse(self):
        kind, f = self.or_()
        if self.i != len(self.t):
            raise Unsupported("left over: %r" % (self.t[self.i:],))
        return kind, f

    def logic(self, word, lower):
        kind, f = lower()
        while self.accept(word):
            k2, g = lower()
            if kind != "L" or k2 != "L":
                raise Unsupported("%s of non-logical values" % word)
            f = (lambda a, b: lambda r: a(r) or b(r))(f, g) if word == ".OR." else \
                (lambda a, b: lambda r: a(r) and b(r))(f, g)
        return kind, f

    def or_(self):
        return self.logic(".OR.", self.and_)

    def and_(self):
        return self.logic(".AND.", self.not_)

    def not_(self):
        if self.accept(".NOT.") or self.accept("!"):
            kind, f = self.not_()
            if kind != "L":
                raise Unsupported("negation of a non-logical value")
            return "L", lambda r: not f(r)
        return self.comparison()

    def comparison(self):
        kind, f = self.additive()
        op = self.peek()[1]
        if op not in ("=", "==", "<>", "#", "!=", "<", "<=", ">", ">=", "$"):
            return kind, f
        self.i += 1
        k2, g = self.additive()
        if k2 != kind or kind == "L":
            raise Unsupported("comparison of unlike values")
        if (op in ("<", "<=", ">", ">=") and kind == "C") or (op == "$" and kind != "C"):
            raise Unsupported("ordering of texts")
        if op == "$":
            return "L", lambda r: f(r) in g(r)

        def test(r):
            a, b = f(r), g(r)
            if kind == "C" and op == "==":
                return (a.rstrip(b" ") == b.rstrip(b" ")) == True  # noqa: E712
            if kind == "C":
                same = a[:len(b)] == b
                return same if op == "=" else not same
            return {"=": a == b, "==": a == b, "<>": a != b, "#": a != b, "!=": a != b,
                    "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]
        return "L", test

    def additive(self):
        kind, f = self.unary()
        while self.peek()[1] in ("+", "-"):
            op = self.t[self.i][1]
            self.i += 1
            k2, g = self.unary()
            if k2 != kind or kind not in ("C", "N"):
                raise Unsupported("%s of unlike values" % op)
            if kind == "N":
                f = (lambda a, b: lambda r: a(r) + b(r))(f, g) if op == "+" else \
                    (lambda a, b: lambda r: a(r) - b(r))(f, g)
            elif op == "+":
                f = (lambda a, b: lambda r: a(r) + b(r))(f, g)
            else:
                def joined(r, a=f, b=g):
                    left = a(r)
                    kept = left.rstrip(b" ")
                    return kept + b(r) + b" " * (len(left) - len(kept))
                f = joined
        return kind, f

    def unary(self):
        if self.accept("-"):
            kind, f = self.unary()
            if kind != "N":
                raise Unsupported("minus of a non-number")
            return "N", lambda r: -f(r)
        if self.accept("+"):
            kind, f = self.unary()
            if kind != "N":
                raise Unsupported("plus of a non-number")
            return kind, f
        return self.primary()

    def primary(self):
        kind, value = self.peek()
        if kind is None:
            raise Unsupported("the expression ends too soon")
        self.i += 1
        if value == "(":
            result = self.or_()
            if not self.accept(")"):
                raise Unsupported("no closing parenthesis")
            return result
        if kind == "text":
            data = value[1:-1].encode("cp1251")
            return "C", lambda r: data
        if kind == "num":
            number = Decimal(value)
            return "N", lambda r: number
        if kind == "dot" and value in (".T.", ".F."):
            truth = value == ".T."
            return "L", lambda r: truth
        if kind != "name":
            raise Unsupported("unexpected %r" % value)
        if self.accept("("):
            return self.call(value)
        if value not in self.fields:
            raise Unsupported("no field %s" % value)
        ftype, offset, width = self.fields[value]
        if ftype not in "CNDL":
            raise Unsupported("a field of type %s" % ftype)

        def raw(r):
            return r[offset:offset + width]
        if ftype == "N":
            def number(r):
                text = re.match(r"[+-]?\d*(\.\d*)?", raw(r).decode("ascii", "replace").strip()).group(0)
                return Decimal(text) if re.search(r"\d", text) else Decimal(0)
            return "N", number
        if ftype == "L":
            return "L", lambda r: raw(r)[:1] in (b"T", b"t", b"Y", b"y")
        return ftype, raw

    def call(self, name):
        if name not in FUNCTIONS:
            raise Unsupported("no function %s" % name)
        first, least, most = FUNCTIONS[name]
        args = []
        if not self.accept(")"):
            while True:
                args.append(self.or_())
                if not self.accept(","):
                    break
            if not self.accept(")"):
                raise Unsupported("no closing parenthesis")
        if not least <= len(args) <= most or args[0][0] != first or any(k != "N" for k, _ in args[1:]):
            raise Unsupported("%s does not take these arguments" % name)
        fs = [f for _, f in args]
        return "C", lambda r: apply(name, [f(r) for f in fs])


def compile(text, fields):  # noqa: A001  (the module's one verb)
    return Parser(text, fields).parse()


def table_fields(dbf_fields):
    """fields for compile() from dbfread's field list."""
    out, offset = {}, 1
    for f in dbf_fields:
        out[f.name.upper()] = (f.type, offset, f.length)
        offset += f.length
    return out
