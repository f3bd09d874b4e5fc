# Prints a dBase table as python3-dbfread reads it: the fields on the first line
# (NAME:TYPE:LENGTH separated by blanks), then one line per live record, the values separated by "|".
# The encoding "auto" leaves the code page to the table's language-driver byte, as dBase programs do.
import sys

import dbfread

encoding = None if sys.argv[2] == "auto" else sys.argv[2]
table = dbfread.DBF(sys.argv[1], encoding=encoding, char_decode_errors="strict")
out = [" ".join("%s:%s:%d" % (f.name, f.type, f.length) for f in table.fields)]
for record in table:
    values = []
    for value in record.values():
        if value is None:
            values.append("<none>")
        elif hasattr(value, "isoformat"):
            values.append(value.isoformat())
        else:
            values.append(str(value))
    out.append("|".join(values))
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
