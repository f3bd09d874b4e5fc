"""What a power cut can leave of a recorded run: the strace log read into file events, and a model of
the disk that keeps what was flushed and rebuilds the states a cut at any moment could leave.
Used by power_cut.py."""

import os
import re
import shutil

# ---- the trace ----

def unhex(text):
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("latin-1"))


LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)(?:<([^>]*)>)?")
FD = re.compile(r"^(\d+)<([^>]*)>")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')


def read_trace(path):
    """The syscalls in order as (name, args text, result, result annotation); unfinished calls are
    joined with their resumption."""
    pending = {}
    calls = []
    for raw in open(path, encoding="latin-1"):
        raw = raw.rstrip("\n")
        m = re.match(r"^(\d+) +(.*) <unfinished \.\.\.>$", raw)
        if m:
            pending[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$", raw)
        if m:
            raw = m.group(1) + " " + pending.pop(m.group(1), "") + m.group(2)
        m = LINE.match(raw)
        if m:
            calls.append((m.group(2), m.group(3), int(m.group(4)), m.group(5)))
    return calls


def split_args(args):
    out, depth, cur, quoted = [], 0, "", False
    for ch in args:
        if ch == '"':
            quoted = not quoted
        if not quoted and ch in "[{(<":
            depth += 1
        if not quoted and ch in "]})>":
            depth -= 1
        if ch == "," and depth == 0 and not quoted:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def fd_path(arg):
    m = FD.match(arg)
    return (int(m.group(1)), unhex(m.group(2)).decode("latin-1")) if m else (None, None)


def string_arg(arg):
    m = STRING.match(arg)
    return unhex(m.group(1)) if m else b""


def events_of(calls, roots, cwd):
    """The file events inside roots, and the SMTP and stdout events, in order. Relative names are cwd's."""
    inside = lambda p: p and any(p == r or p.startswith(r + "/") for r in roots)
    events, pos, append_mode = [], {}, {}
    for name, args, result, note in calls:
        a = split_args(args)
        if name == "openat" and result >= 0 and note:
            path = unhex(note).decode("latin-1")
            if inside(path):
                flags = a[2] if len(a) > 2 else ""
                events.append(("open", path, "O_CREAT" in flags, "O_TRUNC" in flags))
                pos[result] = 0
                append_mode[result] = "O_APPEND" in flags
        elif name in ("write", "pwrite64") and result > 0:
            fd, path = fd_path(a[0])
            data = string_arg(a[1])[:result]
            if fd == 1:
                events.append(("stdout", data))
            elif path and path.startswith("TCP"):
                events.append(("send", data))
            elif inside(path):
                if name == "pwrite64":
                    events.append(("write", path, int(a[3]), data))
                else:
                    off = None if append_mode.get(fd) else pos.get(fd, 0)
                    events.append(("write", path, off, data))
                    pos[fd] = pos.get(fd, 0) + result
        elif name == "sendto" and result > 0:
            events.append(("send", string_arg(split_args(args)[1])[:result]))
        elif name == "recvfrom" and result > 0:
            events.append(("recv", string_arg(split_args(args)[1])[:result]))
        elif name == "lseek" and result >= 0:
            fd, path = fd_path(a[0])
            pos[fd] = result
        elif name == "ftruncate" and result == 0:
            fd, path = fd_path(a[0])
            if inside(path):
                events.append(("truncate", path, int(a[1])))
        elif name in ("fsync", "fdatasync") and result == 0:
            fd, path = fd_path(a[0])
            if inside(path):
                events.append(("flush", path))
        elif name in ("rename", "renameat", "renameat2") and result == 0:
            strings = [unhex(s).decode("latin-1") for s in STRING.findall(args)]
            dirs = [unhex(d).decode("latin-1") for d in re.findall(r"<([^>]*)>", args)]
            old, new = strings[0], strings[1]
            old = os.path.join(dirs[0] if dirs else cwd, old)
            new = os.path.join(dirs[-1] if dirs else cwd, new)
            if inside(old) or inside(new):
                events.append(("rename", os.path.normpath(old), os.path.normpath(new)))
        elif name in ("unlink", "unlinkat") and result == 0:
            strings = [unhex(s).decode("latin-1") for s in STRING.findall(args)]
            dirs = [unhex(d).decode("latin-1") for d in re.findall(r"<([^>]*)>", args)]
            path = os.path.join(dirs[0] if dirs else cwd, strings[0])
            if inside(path):
                events.append(("unlink", os.path.normpath(path)))
    return events


# ---- the disk ----

class Disk:
    """Files as inodes with what is on the disk and what is not yet, and the names with theirs."""

    def __init__(self, folders):
        self.inodes = {}  # id -> [durable bytes, current bytes, pending ops]
        self.names = {}  # path -> id, as the program sees them
        self.ops = []  # name changes not yet lasting: ("link", path, id) / ("unlink", path)
        self.durable_names = {}
        self.commit_ext4 = 0  # ops before this last on ext4 (a flush of any file commits them)
        self.folders = folders
        for folder in folders:
            for base, _, files in os.walk(folder):
                for f in files:
                    p = os.path.join(base, f)
                    self.names[p] = self.new_inode(open(p, "rb").read())
        self.durable_names = dict(self.names)

    def new_inode(self, content=b""):
        i = len(self.inodes)
        self.inodes[i] = [content, content, []]
        return i

    def apply(self, e):
        kind = e[0]
        if kind == "open":
            _, path, create, trunc = e
            if path not in self.names and create:
                i = self.new_inode()
                self.names[path] = i
                self.ops.append(("link", path, i))
            if trunc and path in self.names:
                self.data_op(self.names[path], ("t", 0))
        elif kind == "write":
            _, path, off, data = e
            if path in self.names:
                i = self.names[path]
                self.data_op(i, ("w", len(self.inodes[i][1]) if off is None else off, data))
        elif kind == "truncate":
            _, path, size = e
            if path in self.names:
                self.data_op(self.names[path], ("t", size))
        elif kind == "flush":
            path = e[1]
            if path in self.names:
                node = self.inodes[self.names[path]]
                node[0], node[2] = node[1], []
                self.commit_ext4 = len(self.ops)
            elif path in self.folders or os.path.isdir(path):
                # A flushed folder makes its name changes last.
                self.durable_names = self.names_after(len(self.ops), base=self.durable_names,
                                                      only=lambda p: os.path.dirname(p) == path)
                self.ops = [op for op in self.ops if os.path.dirname(op[1]) != path]
                self.commit_ext4 = min(self.commit_ext4, len(self.ops))
        elif kind == "rename":
            _, old, new = e
            if old in self.names:
                i = self.names.pop(old)
                self.names[new] = i
                self.ops += [("link", new, i), ("unlink", old)]
        elif kind == "unlink":
            if e[1] in self.names:
                del self.names[e[1]]
                self.ops.append(("unlink", e[1]))

    def data_op(self, i, op):
        node = self.inodes[i]
        node[1] = apply_op(node[1], op)
        node[2].append(op)

    def names_after(self, count, base=None, only=lambda p: True):
        names = dict(self.durable_names if base is None else base)
        for op in self.ops[:count]:
            if not only(op[1]):
                continue
            if op[0] == "link":
                names[op[1]] = op[2]
            else:
                names.pop(op[1], None)
        return names

    def state(self, model, rng, variant):
        """One state a cut now could leave: {path: bytes}."""
        if model == "ext4":
            count = len(self.ops) if variant == "all" else self.commit_ext4
            if variant == "random":
                count = rng.randint(self.commit_ext4, len(self.ops))
            names = self.names_after(count)
        else:
            count = 0 if variant != "all" else len(self.ops)
            if variant == "random":
                count = rng.randint(0, len(self.ops))
            names = self.names_after(count)
        files = {}
        for path, i in names.items():
            durable, current, pending = self.inodes[i]
            if variant == "flushed":
                files[path] = durable
            elif variant == "all":
                files[path] = current
            elif model == "ext4":
                content = durable
                for op in pending[:rng.randint(0, len(pending))]:
                    content = apply_op(content, op)
                files[path] = content
            else:
                content = durable
                for op in pending:
                    if rng.random() < 0.5:
                        continue
                    if op[0] == "w" and op[1] + len(op[2]) > len(content) and rng.random() < 0.3:
                        op = ("w", op[1], b"\0" * len(op[2]))  # the length got there, the data did not
                    content = apply_op(content, op)
                files[path] = content
        return files


def apply_op(content, op):
    if op[0] == "t":
        return content[:op[1]] + b"\0" * max(0, op[1] - len(content))
    _, off, data = op
    if off > len(content):
        content += b"\0" * (off - len(content))
    return content[:off] + data + content[off + len(data):]


def write_state(files, root_map):
    """Writes a state into fresh copies of the folders: root_map maps each recorded folder to its copy."""
    for src, dst in root_map.items():
        shutil.rmtree(dst, ignore_errors=True)
        os.makedirs(dst)
    for path, content in files.items():
        for src, dst in root_map.items():
            if path.startswith(src + "/"):
                target = os.path.join(dst, os.path.relpath(path, src))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(content)
