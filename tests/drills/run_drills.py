"""Crash drills: kills the program with SIGKILL at random moments of its writing operations and
checks what it leaves behind.

    run_drills.py --build BUILD_DIR [--rounds N] [--seed S] [--moments dispatch,sort,...] [--keep DIR] [--pipelining]

Each round of each moment starts on a fresh working folder, runs the operation, kills it after a
random delay and then checks: every table passes "quillpost-init --check" and reads with
python3-dbfread, phone.MDX agrees with phone.dbf (read by mdx_walk.py, not by the program), the
settings file loads, no contact is lost, and no message is lost: each queued one is still in the
outbox or was received by the test SMTP server, and once the outbox is sent to its end at most the
message in flight at the kill has arrived twice. The same seed gives the same delays.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbfread

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mdx_walk  # noqa: E402

PEERS = os.path.join(os.path.dirname(HERE), "peers")
MOMENTS = ("dispatch", "sort", "rename", "import")


class Fault(Exception):
    pass


class Round:
    def __init__(self, tools, moment, number, rng, base):
        self.tools = tools
        self.moment = moment
        self.number = number
        self.rng = rng
        self.root = tempfile.mkdtemp(prefix="%s-%d-" % (moment, number), dir=base)
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)
        self.env = dict(os.environ)
        self.env.update(XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        QT_QPA_PLATFORM="offscreen")
        self.server = None
        self.server_log = os.path.join(self.root, "smtp.jsonl")
        self.prefix = "Q%dn%d" % (MOMENTS.index(moment), number)
        self.notes = []

    # ---- processes ----

    def run(self, *args, timeout=60, ok=(0,)):
        done = subprocess.run(args, cwd=self.work, env=self.env, capture_output=True, timeout=timeout)
        if done.returncode not in ok:
            raise Fault("%s exited %d: %s%s" % (" ".join(args[:3]), done.returncode,
                                                done.stdout.decode(errors="replace"),
                                                done.stderr.decode(errors="replace")))
        return done

    def drill(self, *args, **kw):
        return self.run(self.tools["drill"], *args, **kw)

    def start_server(self, slow):
        # The settings hold ports up to 32765 only; a port taken by another test is tried again.
        for _ in range(20):
            port = random.randint(20000, 32000)
            port_file = os.path.join(self.root, "port")
            self.server = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "smtp_server.py"),
                                            "--port", str(port), "--port-file", port_file,
                                            "--log", self.server_log, "--slow-data-end", str(slow)] +
                                           (["--pipelining"] if self.tools.get("pipelining") else []),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.server.poll() is None:
                if os.path.exists(port_file) and open(port_file).read().strip():
                    return port
                time.sleep(0.02)
            self.server.wait()
        raise Fault("the SMTP server did not start")

    def stop_server(self):
        if self.server:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def kill_after(self, args, first_line, delay, until=None):
        """Starts args, waits for a line starting with first_line (when given) or until until()
        holds (when given), waits delay seconds and kills it. Returns its stdout lines and its exit
        status (negative: killed)."""
        process = subprocess.Popen(args, cwd=self.work, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        lines = []
        deadline = time.monotonic() + 30
        while until and not until() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.002)
        if first_line:
            for raw in process.stdout:
                lines.append(raw.decode().rstrip("\n"))
                if lines[-1].startswith(first_line):
                    break
            else:
                raise Fault("%s ended before it began: %s" % (args[1], process.stderr.read().decode()))
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait(30)
        # Read through the same buffered pipe, which may hold lines read ahead above.
        lines += process.stdout.read().decode().splitlines()
        err = process.stderr.read()
        if process.returncode not in (-signal.SIGKILL, 0):
            raise Fault("%s failed (%d) before the kill: %s" % (args[1], process.returncode, err.decode()))
        return lines, process.returncode

    # ---- what the files hold ----

    def table(self, name):
        path = os.path.join(self.work, name)
        # Every record read, every value decoded: a damaged record or header raises here.
        return [dict(r) for r in dbfread.DBF(path, encoding="cp1251", char_decode_errors="strict")]

    def outbox(self):
        return [r["MESSAGE"].strip() for r in self.table("mesoff.DBF")]

    def contacts(self):
        return sorted((r["NAME"], str(r["PHONE"]), r["OPER"]) for r in self.table("phone.dbf"))

    def received(self):
        texts = []
        if not os.path.exists(self.server_log):
            return texts
        for line in open(self.server_log):
            if not line.endswith("\n"):
                break  # still being written
            record = json.loads(line)
            if record.get("event") == "message":
                data = bytes.fromhex(record["data"]).decode("latin-1")
                texts += sorted({w for w in _words(data) if w.startswith(self.prefix)})
        return texts

    # ---- the checks after every kill ----

    def next_start(self):
        self.drill("open")

    def cut_tails(self):
        """Tables holding records past their header's count: a kill between an append's records and
        its count. The program mends them at its next open; until then a reader that reads to the
        end of the file instead of the count sees records the table does not hold."""
        cut = []
        for name in sorted(os.listdir(self.work)):
            if name.lower().endswith(".dbf"):
                with open(os.path.join(self.work, name), "rb") as f:
                    head = f.read(12)
                    if len(head) < 12:
                        continue
                    count = int.from_bytes(head[4:8], "little")
                    f.seek(int.from_bytes(head[8:10], "little") + count * int.from_bytes(head[10:12], "little"))
                    after = f.read(1)
                if after not in (b"", b"\x1a"):
                    cut.append(name)
        return cut

    def check_files(self):
        for name in sorted(os.listdir(self.work)):
            if name.lower().endswith(".dbf"):
                try:
                    self.table(name)
                except Exception as e:  # dbfread's own errors have no common base
                    raise Fault("dbfread cannot read %s: %s" % (name, e))
        cut = self.cut_tails()
        if cut:
            self.next_start()
            self.notes.append("records past the count mended at the next start: " + ", ".join(cut))
            if self.cut_tails():
                raise Fault("the next start left records past the count in " + ", ".join(self.cut_tails()))
        check = self.run(self.tools["init"], "--check", self.work, ok=(0, 1))
        if check.returncode != 0:
            faults = check.stdout.decode(errors="replace").splitlines()
            # A kill between a record and its index entry leaves the index behind the table, and a
            # kill inside a sort leaves its journal; the next start rebuilds the one and puts the
            # other's records back. Anything else is a fault.
            def mended_at_start(f):
                return f.startswith('"phone.MDX"') or re.match(r'"(phone|categ)\.dbf\.sort": a sort was cut short', f)
            if not all(mended_at_start(f) for f in faults):
                raise Fault("quillpost-init --check: " + "; ".join(faults))
            self.next_start()
            self.notes.append("mended at the next start: " + "; ".join(faults))
            check = self.run(self.tools["init"], "--check", self.work, ok=(0, 1))
            if check.returncode != 0:
                raise Fault("quillpost-init --check after the next start: " + check.stdout.decode(errors="replace"))
        faults = mdx_walk.check(os.path.join(self.work, "phone.dbf"), os.path.join(self.work, "phone.MDX"), "CAT")
        if faults:
            raise Fault("phone.MDX: " + "; ".join(faults))
        if os.path.exists(os.path.join(self.root, "config")):
            loaded = self.drill("load").stdout.decode().strip()
            if not loaded.startswith("loaded"):
                raise Fault("the settings do not load: " + loaded)
            return loaded
        return None


def _words(text):
    # A message's text is plain ASCII here, but a line of the mail may be folded or
    # quoted-printable encoded; soft line breaks are taken out first.
    text = text.replace("=\r\n", "").replace("=\n", "")
    out, word = [], []
    for ch in text:
        if ch.isalnum():
            word.append(ch)
        elif word:
            out.append("".join(word))
            word = []
    if word:
        out.append("".join(word))
    return out


# ---- the moments ----

def drill_dispatch(r):
    slow = r.rng.choice((0, 0.01, 0.03))
    port = r.start_server(slow=slow)
    r.drill("prepare", str(port))
    count = r.rng.randint(4, 16)
    r.drill("queue", str(count), r.prefix, timeout=120)
    texts = ["%sx%d" % (r.prefix, i) for i in range(1, count + 1)]
    # Killed after a random number of messages arrived, a random moment into the next one.
    arrived = r.rng.randint(0, count - 1)
    r.kill_after([r.tools["program"], "--send"], None, r.rng.uniform(0, slow + 0.01),
                 until=lambda: len(r.received()) >= arrived)
    r.check_files()
    def lost():
        left = [t for t in r.outbox()]
        got = [t for t in r.received()]
        return [t for t in texts if t not in left and t not in got], left, got
    missing, left, got = lost()
    if missing:
        raise Fault("lost at the kill: %s" % missing)
    # The rest of the outbox, sent to its end by a run of its own.
    r.run(r.tools["program"], "--send", timeout=120)
    r.check_files()
    missing, left, got = lost()
    if missing or left:
        raise Fault("after the second run: lost %s, left %s" % (missing, left))
    twice = [t for t in texts if got.count(t) > 1]
    r.tools["twice"] = r.tools.get("twice", 0) + len(twice)
    r.tools["kills_with_twice"] = r.tools.get("kills_with_twice", 0) + (1 if twice else 0)
    if len(twice) > 1 or any(got.count(t) > 2 for t in texts):
        raise Fault("received more than once: %s" % twice)


def drill_sort(r):
    r.drill("prepare", "25")
    before = r.contacts()
    r.kill_after([r.tools["drill"], "sort"], "sorted", r.rng.uniform(0, 0.3))
    r.check_files()
    r.next_start()
    r.check_files()
    if r.contacts() != before:
        raise Fault("the sort lost or doubled contacts")


def drill_rename(r):
    r.drill("prepare", "25")
    before = r.contacts()
    r.kill_after([r.tools["drill"], "rename"], "renamed", r.rng.uniform(0, 0.3))
    r.check_files()
    if r.contacts() != before:
        raise Fault("the rename lost or changed contacts")
    # Contacts the kill left under a name the group list lacks are shown again from the next start.
    r.next_start()
    r.check_files()
    groups = [g["CAT"] for g in r.table("categ.dbf")]
    homeless = sorted({c["CAT"] for c in r.table("phone.dbf")} - set(groups))
    if homeless or len(set(groups)) != len(groups):
        raise Fault("after the next start: contacts under %s, which the group list lacks; groups %s" %
                    (homeless, groups))


def drill_import(r):
    r.drill("prepare", "25")
    before = r.contacts()
    path = os.path.join(r.root, "group.txt")
    count = 400
    with open(path, "wb") as f:
        for i in range(count):
            f.write(b"Imported %d,%d,UMC   050\r\n" % (i, 2000000 + i))
    r.kill_after([r.tools["program"], "--import", "Imported", path], None, r.rng.uniform(0, 0.4))
    r.check_files()
    after = r.contacts()
    kept = [c for c in after if not c[0].startswith("Imported")]
    if kept != before:
        raise Fault("the import changed contacts it was not given")
    names = sorted(c[0] for c in after if c[0].startswith("Imported"))
    if len(set(names)) != len(names):
        raise Fault("the import stored a line twice")
    # A second import after the kill finishes the work in its own way: it must still succeed.
    r.run(r.tools["program"], "--import", "Imported", path)
    r.check_files()


DRILLS = {"dispatch": drill_dispatch, "sort": drill_sort, "rename": drill_rename, "import": drill_import}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="the build folder")
    p.add_argument("--rounds", type=int, default=20, help="rounds per moment")
    p.add_argument("--seed", type=int, default=None, help="seed of the random delays (default: the time)")
    p.add_argument("--moments", default=",".join(MOMENTS), help="which moments, comma separated")
    p.add_argument("--keep", help="copy the folder of a failed round here")
    p.add_argument("--pipelining", action="store_true", help="the sending drill's server offers PIPELINING")
    args = p.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    build = os.path.abspath(args.build)
    tools = {"program": os.path.join(build, "src", "app", "quillpost"),
             "init": os.path.join(build, "tools", "quillpost-init"),
             "drill": os.path.join(build, "tests", "drills", "quillpost-drill"),
             "pipelining": args.pipelining}
    moments = [m for m in args.moments.split(",") if m]
    for m in moments:
        if m not in DRILLS:
            p.error("no moment %s" % m)
    print("seed %d, %d rounds of %s" % (seed, args.rounds, ", ".join(moments)), flush=True)
    base = tempfile.mkdtemp(prefix="quillpost-drills-")
    failures = 0
    notes = 0
    try:
        for moment in moments:
            for number in range(args.rounds):
                rng = random.Random("%d/%s/%d" % (seed, moment, number))
                r = Round(tools, moment, number, rng, base)
                try:
                    DRILLS[moment](r)
                except (Fault, mdx_walk.IndexFault, subprocess.TimeoutExpired) as e:
                    failures += 1
                    print("FAIL %s round %d (seed %d): %s" % (moment, number, seed, e), flush=True)
                    if args.keep:
                        shutil.copytree(r.root, os.path.join(args.keep, os.path.basename(r.root)))
                finally:
                    notes += len(r.notes)
                    r.stop_server()
                    shutil.rmtree(r.root, ignore_errors=True)
            print("%s: %d rounds done" % (moment, args.rounds), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("%d failed; %d kills left an index or a sort journal that the next start mended" % (failures, notes))
    if "dispatch" in moments:
        print("sending: %d kills, %d of them left a message that arrived twice (%d messages in all)" %
              (args.rounds, tools.get("kills_with_twice", 0), tools.get("twice", 0)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
