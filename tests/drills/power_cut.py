"""Power-cut drill: records every write, flush, rename and unlink an operation of the program makes
(strace), rebuilds the states a power cut could leave at each moment of it, and checks each one.

    power_cut.py --build BUILD_DIR [--ops queue,send,phone,import,save] [--messages N] [--contacts N]
                 [--saves N] [--cuts N] [--seed S] [--keep DIR]

A power cut keeps only what was flushed. Two models of what else may be there:
  ext4   data=ordered: names change in the order they were changed, up to the last flush of any
         file at least; each file's unflushed writes reach the disk as a prefix of them, with no
         order between files;
  posix  strict: a name change lasts only once its folder is flushed; any unflushed write may or may
         not be there, and a write that grew a file may have left the new length with zeros in it.
For each state: every table reads with python3-dbfread; a recovery run (`quillpost --send` against a
fresh server, or the next start for an import) does not refuse to start; `quillpost-init --check` then
finds every table sound; no acknowledged message or contact is lost (queued: in the outbox; sent:
received before the cut or by the recovery); and a message the server had taken before the cut is sent
again only when it was the one in flight (its reply not read yet), at most one per cut. Sending through
the phone ("phone") is checked against a stand-in for the phone's app that holds, at the cut, the
messages whose request had left (all of them, only those answered, or some between): after the
recovery the phone holds every message exactly once; the run first compacts a delivery log with
messages of long ago, so the cuts fall into that too. The replayer is
checked first: all the events replayed give the run's own final files byte for byte.

--cuts limits the moments tried per operation (evenly spread); 0 tries every one.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import dbfread

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(os.path.dirname(HERE), "peers")
sys.path.insert(0, HERE)
import mdx_walk  # noqa: E402

TRACED = "%file,write,pwrite64,ftruncate,fsync,fdatasync,lseek,close,sendto,recvfrom,writev"


class Fault(Exception):
    pass


from cut_states import Disk, events_of, read_trace, write_state  # noqa: E402


# ---- the run ----

class Drill:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.program = os.path.join(build, "src", "app", "quillpost")
        self.init = os.path.join(build, "tools", "quillpost-init")
        self.driver = os.path.join(build, "tests", "drills", "quillpost-drill")
        self.base = tempfile.mkdtemp(prefix="quillpost-powercut-")
        self.rng = random.Random(args.seed)
        self.server = None
        self.totals = {}

    def env(self, root):
        env = dict(os.environ)
        env.update(XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"),
                   QT_QPA_PLATFORM="offscreen")
        return env

    def run(self, args, root, ok=(0,), timeout=120, traced=False):
        env = self.env(root)
        if traced:
            # LeakSanitizer cannot work in a process that is traced; a sanitizer build checks leaks elsewhere.
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        done = subprocess.run(args, cwd=os.path.join(root, "work"), env=env, capture_output=True, timeout=timeout)
        if done.returncode not in ok:
            raise Fault("%s exited %d: %s" % (" ".join(args[:2]), done.returncode,
                                              (done.stdout + done.stderr).decode(errors="replace")[-600:]))
        return done

    def start_server(self, extra=()):
        self.log = os.path.join(self.base, "smtp.jsonl")
        extra = list(extra) + (["--pipelining"] if self.args.pipelining else [])
        for _ in range(20):
            port = getattr(self, "port", None) or random.randint(20000, 32000)
            port_file = os.path.join(self.base, "port")
            if os.path.exists(port_file):
                os.remove(port_file)
            self.server = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "smtp_server.py"), "--port",
                                            str(port), "--port-file", port_file, "--log", self.log] + extra,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and self.server.poll() is None:
                if os.path.exists(port_file) and open(port_file).read().strip():
                    self.port = port
                    return
                time.sleep(0.02)
            self.server.wait()
        raise Fault("the SMTP server did not start")

    def start_phone(self, root, store=None):
        """The phone's app on self.phone_port (a free one the first time), holding the store's messages."""
        log = os.path.join(root, "phone.jsonl")
        if os.path.exists(log):
            os.remove(log)
        cmd = ["/usr/bin/python3", os.path.join(PEERS, "phone_app.py"), "--log", log]
        if store is not None:
            cmd += ["--store", store]
        if getattr(self, "phone_port", None):
            cmd += ["--port", str(self.phone_port)]
        for _ in range(50):
            phone = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            line = phone.stdout.readline().decode().split()
            if line and line[0] == "READY":
                self.phone_port = int(line[1])
                return phone, log
            phone.wait()
            time.sleep(0.1)  # the port is not free yet
        raise Fault("the phone's stand-in did not start")

    @staticmethod
    def stop_phone(phone):
        phone.kill()
        phone.wait(10)

    @staticmethod
    def phone_taken(log):
        if not os.path.exists(log):
            return []
        out = []
        for line in open(log):
            entry = json.loads(line)
            if entry.get("event") == "taken":
                out.append(entry)
        return out

    def stop_server(self):
        if self.server:
            self.server.terminate()
            self.server.wait(10)

    def received(self, since=0):
        """Texts the server took, in order, from byte `since` of its log; and the log's end."""
        texts = []
        with open(self.log, "rb") as f:
            f.seek(since)
            data = f.read()
        end = since
        for line in data.split(b"\n"):
            if not line.endswith(b"}"):
                break
            end += len(line) + 1
            record = json.loads(line)
            if record.get("event") == "message":
                texts += sorted(set(re.findall(r"PCx\d+", bytes.fromhex(record["data"]).decode("latin-1"))))
        return texts, end

    def fresh(self, name):
        root = os.path.join(self.base, name)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "work"))
        return root

    def record(self, op, root, args):
        trace = os.path.join(root, "trace.txt")
        cmd = ["strace", "-f", "-y", "-xx", "-s", "100000000", "-e", "trace=" + TRACED, "-o", trace] + args
        self.run(cmd, root, timeout=600, traced=True)
        roots = [os.path.join(root, "work"), os.path.join(root, "config")]
        return events_of(read_trace(trace), roots, roots[0]), roots

    def drill(self, op):
        root = self.fresh(op)
        self.run([self.driver, "prepare", str(self.port)], root)
        args = self.args
        earlier = []
        if op == "send":
            # The first message has two parts, and an earlier run sent only the first: a journal of the
            # program's former version remembers it, and the run writes it anew in its own form.
            self.run([self.driver, "queue-long", "PC"], root)
            self.run([self.driver, "queue", str(args.messages), "PC"], root)
            self.stop_server()
            self.start_server(["--rate-limit", "1"])
            _, since = self.received()
            self.run([self.program, "--send"], root, ok=(1,))
            earlier, _ = self.received(since)
            self.stop_server()
            self.start_server()
            journal = os.path.join(root, "work", "mesoff.jnl")
            lines = open(journal).read().splitlines()
            entries = {}
            for line in lines[1:]:
                f = line.split()
                if f and f[0] == "A":
                    entries[f[1]] = f[2:4]
                elif f and f[0] == "D":
                    entries.pop(f[1], None)
            with open(journal, "w") as f:
                f.write("quillpost send journal 1\n" + "".join("%s %s %s\n" % (r, *e) for r, e in entries.items()))
        phone = None
        if op == "phone":
            self.run([self.driver, "queue", str(args.messages), "PC"], root)
            phone, _ = self.start_phone(self.base)
            self.run([self.driver, "route-phone", str(self.phone_port)], root)
            # Messages of long ago, delivered and never archived: the run compacts them away first.
            with open(os.path.join(root, "work", "delivery.log"), "w") as f:
                f.write("quillpost delivery log 1\n")
                for i in range(8):
                    f.write("H qpold%d %d 00000000000000%02x 0 +380500000%03d\nA qpold%d 0 Delivered 0\n" %
                            (i, 900 + i, i, i, i))
        if op == "import":
            with open(os.path.join(root, "group.txt"), "wb") as f:
                for i in range(args.contacts):
                    f.write(b"Imported %d,%d,UMC   050\r\n" % (i, 2000000 + i))
        before = {"contacts": self.contacts(os.path.join(root, "work")),
                  "outbox": self.outbox(os.path.join(root, "work")),
                  "groups": self.groups(os.path.join(root, "work"))}
        shutil.copytree(root, os.path.join(self.base, op + "-before"))
        command = {"queue": [self.driver, "queue", str(args.messages), "PC"],
                   "send": [self.program, "--send"],
                   "phone": [self.program, "--send"],
                   "import": [self.program, "--import", "Imported", os.path.join(root, "group.txt")],
                   "save": [self.driver, "save", str(args.saves)]}[op]
        _, log_start = self.received()
        events, roots = self.record(op, root, command)
        taken_in_run, _ = self.received(log_start)
        if phone:
            self.stop_phone(phone)
            if "qpold" in open(os.path.join(root, "work", "delivery.log")).read():
                raise Fault("the phone run did not compact delivery.log")

        # The replayer first: everything replayed is the run's own end.
        before_roots = [os.path.join(self.base, op + "-before", os.path.relpath(r, root)) for r in roots]
        disk = Disk(before_roots)
        rebase = lambda p: p.replace(root, os.path.join(self.base, op + "-before"), 1)
        for n, e in enumerate(events):
            e = tuple(rebase(x) if isinstance(x, str) and x.startswith(root) else x for x in e)
            events[n] = e
        for e in events:
            disk.apply(e)
        final = {p: disk.inodes[i][1] for p, i in disk.names.items()}
        for r, b in zip(roots, before_roots):
            for base, _, files in os.walk(r):
                for f in files:
                    p = os.path.join(base, f)
                    if final.get(rebase(p)) != open(p, "rb").read():
                        raise Fault("the replayer does not give %s as the run left it" % p)
            for p in final:
                if p.startswith(b + "/") and not os.path.exists(p.replace(b, r, 1)):
                    raise Fault("the replayer leaves %s, which the run removed" % p)

        # The moments: after each change of a file.
        disk = Disk(before_roots)
        # A mail is in flight from its text's going out until the journal holding its acceptance is flushed.
        acked, sent_text, accepted, in_flight, replied = [], [], list(earlier), None, False
        # The phone's requests: a message is posted once its request left, answered once its reply came.
        posted, answered, request, awaiting = [], [], b"", None
        file_moments = [n for n, e in enumerate(events) if e[0] in ("write", "truncate", "flush", "rename",
                                                                     "unlink", "open")]
        chosen = set(file_moments)
        if args.cuts and len(file_moments) > args.cuts:
            step = len(file_moments) / args.cuts
            chosen = {file_moments[int(k * step)] for k in range(args.cuts)}
        counts = {"states": 0, "lost": 0, "twice": 0, "twice_not_in_flight": 0, "refused": 0, "unreadable": 0,
                  "unsound": 0, "cuts": 0}
        seen = set()
        for n, e in enumerate(events):
            disk.apply(e)
            if e[0] == "stdout":
                acked += [line.split(" ", 1)[1] for line in e[1].decode().splitlines() if " " in line]
            elif e[0] == "send" and op == "phone":
                request = request + e[1] if request or e[1].startswith(b"POST /message") else b""
                body = re.search(rb'"id":"(qp[0-9a-f]+)".*"phoneNumbers":\["([^"]+)"\].*"text":"(PCx\d+)"', request)
                if body:
                    posted.append(tuple(x.decode() for x in body.groups()))
                    awaiting, request = posted[-1][0], b""
            elif e[0] == "recv" and op == "phone" and awaiting and e[1].startswith(b"HTTP/1.1 "):
                answered.append(awaiting)
                awaiting = None
            elif e[0] == "send":
                words = re.findall(r"PCx\d+", e[1].decode("latin-1"))
                if words and b"\r\n.\r\n" in e[1]:
                    in_flight = words[0]
                    sent_text.append(words[0])
            elif e[0] == "recv" and in_flight and e[1].startswith(b"250"):
                replied = True
            elif e[0] == "flush" and replied and e[1].endswith("/mesoff.jnl"):
                accepted.append(in_flight)
                in_flight, replied = None, False
            if n not in chosen:
                continue
            counts["cuts"] += 1
            for model in ("ext4", "posix"):
                for variant in ("flushed", "all", "random", "random"):
                    files = disk.state(model, self.rng, variant)
                    key = hashlib.sha1(repr(sorted(files.items())).encode()).hexdigest()
                    if key in seen:
                        continue
                    seen.add(key)
                    counts["states"] += 1
                    state = {"op": op, "event": n, "model": model, "variant": variant, "acked": list(acked),
                             "accepted": list(accepted), "in_flight": in_flight, "sent": list(sent_text),
                             "before": before, "posted": list(posted), "answered": list(answered)}
                    try:
                        self.check_state(files, before_roots, state, counts)
                    except Fault as fault:
                        print("FAIL %s cut %d (%s, %s): %s" % (op, n, model, variant, fault), flush=True)
                        if args.keep:
                            dst = os.path.join(args.keep, "%s-%d-%s-%s" % (op, n, model, variant))
                            shutil.copytree(os.path.join(self.base, "state"), dst + "/after", dirs_exist_ok=True)
                            shutil.copytree(os.path.join(self.base, "state-at-cut"), dst + "/at-cut",
                                            dirs_exist_ok=True)
        self.totals[op] = counts
        print("%s: %d moments, %d states; lost %d, sent twice %d (not the mail in flight: %d), refused to start "
              "%d, unreadable %d, unsound after recovery %d" %
              (op, counts["cuts"], counts["states"], counts["lost"], counts["twice"], counts["twice_not_in_flight"],
               counts["refused"], counts["unreadable"], counts["unsound"]), flush=True)

    # ---- what a state holds ----

    @staticmethod
    def table(work, name):
        return [dict(r) for r in dbfread.DBF(os.path.join(work, name), encoding="cp1251",
                                             char_decode_errors="strict")]

    def outbox(self, work):
        return [r["MESSAGE"].strip() for r in self.table(work, "mesoff.DBF")]

    def groups(self, work):
        return sorted(r["CAT"] for r in self.table(work, "categ.dbf"))

    def contacts(self, work):
        return sorted((r["NAME"], str(r["PHONE"]), r["OPER"]) for r in self.table(work, "phone.dbf"))

    def check_state(self, files, before_roots, s, counts):
        root = os.path.join(self.base, "state")
        work = os.path.join(root, "work")
        write_state(files, {before_roots[0]: work, before_roots[1]: os.path.join(root, "config")})
        # The key that unlocks the stored passwords lives apart from the settings and is not written by a run.
        data = os.path.join(os.path.dirname(before_roots[0]), "data")
        if os.path.isdir(data):
            shutil.copytree(data, os.path.join(root, "data"), dirs_exist_ok=True)
        if self.args.keep:
            shutil.rmtree(os.path.join(self.base, "state-at-cut"), ignore_errors=True)
            shutil.copytree(root, os.path.join(self.base, "state-at-cut"))
        # Every table reads as it was left.
        for name in sorted(os.listdir(work)):
            if name.lower().endswith(".dbf"):
                try:
                    self.table(work, name)
                except Exception as e:
                    counts["unreadable"] += 1
                    raise Fault("dbfread cannot read %s: %s" % (name, e))
        op = s["op"]
        if op == "save":
            done = self.run([self.driver, "load"], root, ok=(0, 1))
            loaded = done.stdout.decode().strip()
            saved = [int(a) for a in s["acked"]]
            got = re.match(r"loaded Saved (\d+)$", loaded)
            if not (got and (not saved or int(got.group(1)) >= saved[-1])) and not (not saved and loaded.startswith(
                    "loaded")):
                counts["lost"] += 1
                raise Fault("the settings after the cut: %r, after %d saves acknowledged" %
                            (loaded, saved[-1] if saved else 0))
            return
        if op == "queue":
            outbox = self.outbox(work)
            missing = [t for t in s["acked"] if t not in outbox]
            if missing:
                counts["lost"] += len(missing)
                raise Fault("acknowledged and lost: %s" % missing)
        if op == "import":
            kept = [c for c in self.contacts(work) if not c[0].startswith("Imported")]
            if kept != s["before"]["contacts"]:
                counts["lost"] += 1
                raise Fault("the contacts before the import changed")
        queued = s["before"]["outbox"]
        # The recovery: the next run or start of the program.
        _, since = self.received()
        phone = None
        if op == "phone":
            # What the phone holds at the cut: every request that left, only the answered ones, or
            # the answered ones and some of the others.
            held = [m for m in s["posted"] if s["variant"] == "all" or m[0] in s["answered"] or
                    (s["variant"] == "random" and self.rng.random() < 0.5)]
            store = os.path.join(root, "phone-store.json")
            with open(store, "w") as f:
                json.dump({i: {"phoneNumbers": [n], "text": t, "created": 0} for i, n, t in held}, f)
            phone, phone_log = self.start_phone(root, store)
        try:
            if op == "import":
                done = self.run([self.driver, "open"], root, ok=(0, 1, 2, 3))
            else:
                done = self.run([self.program, "--send"], root, ok=(0, 1, 2, 3))
        finally:
            if phone:
                self.stop_phone(phone)
        if done.returncode in (2,) or (op == "import" and done.returncode != 0):
            counts["refused"] += 1
            raise Fault("refused to start: %s" % (done.stdout + done.stderr).decode(errors="replace")[-400:])
        check = self.run([self.init, "--check", work], root, ok=(0, 1))
        if check.returncode != 0:
            counts["unsound"] += 1
            raise Fault("quillpost-init --check after the recovery: %s" % check.stdout.decode(errors="replace"))
        try:
            faults = mdx_walk.check(os.path.join(work, "phone.dbf"), os.path.join(work, "phone.MDX"), "CAT")
        except Exception as e:
            faults = [str(e)]
        if faults:
            counts["unsound"] += 1
            raise Fault("phone.MDX: " + "; ".join(faults))
        if op == "import":
            groups = self.groups(work)
            if groups not in (s["before"]["groups"], sorted(s["before"]["groups"] + ["Imported"])):
                counts["lost"] += 1
                raise Fault("the groups after the next start: %s" % groups)
            names = [c[0] for c in self.contacts(work) if c[0].startswith("Imported")]
            if len(set(names)) != len(names):
                counts["twice"] += 1
                raise Fault("a contact imported twice")
            return
        again, _ = self.received(since)
        left = self.outbox(work)
        if op == "phone":
            texts = [t for _, _, t in held] + [m["text"] for m in self.phone_taken(phone_log)]
            missing = [t for t in queued if texts.count(t) == 0 and t not in left]
            if missing:
                counts["lost"] += len(missing)
                raise Fault("lost: %s" % missing)
            twice = sorted({t for t in texts if texts.count(t) > 1})
            if twice:
                counts["twice"] += len(twice)
                counts["twice_not_in_flight"] += len(twice)
                raise Fault("handed to the phone twice: %s" % twice)
            if left:
                raise Fault("left in the outbox after the recovery: %s" % left)
            archived = [r["MESSAGE"].strip() for r in self.table(work, "sent.DBF")]
            if sorted(archived) != sorted(queued):
                counts["twice"] += 1
                raise Fault("the archive after the recovery: %s" % sorted(archived))
        if op == "send":
            got = set(s["accepted"]) | ({s["in_flight"]} if s["in_flight"] else set()) | set(again)
            missing = [w for t in queued if t not in left for w in re.findall(r"PCx\d+", t) if w not in got]
            if missing:
                counts["lost"] += len(missing)
                raise Fault("lost: %s" % missing)
            twice = [t for t in again if t in s["accepted"] or t == s["in_flight"]]
            counts["twice"] += len(twice)
            not_in_flight = [t for t in twice if t != s["in_flight"]]
            if not_in_flight or len(twice) > 1:
                counts["twice_not_in_flight"] += len(not_in_flight)
                raise Fault("sent again: %s (in flight: %s)" % (twice, s["in_flight"]))
            if left:
                raise Fault("left in the outbox after the recovery: %s" % left)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True)
    p.add_argument("--ops", default="queue,send,phone,import,save")
    p.add_argument("--messages", type=int, default=50)
    p.add_argument("--contacts", type=int, default=1000)
    p.add_argument("--saves", type=int, default=5)
    p.add_argument("--pipelining", action="store_true", help="the server offers PIPELINING")
    p.add_argument("--cuts", type=int, default=0, help="moments tried per operation (0: all)")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--keep", help="copy the folder of a failed state here")
    args = p.parse_args()
    if args.seed is None:
        args.seed = int(time.time())
    if not shutil.which("strace"):
        print("strace is missing")
        return 1
    drill = Drill(args)
    print("seed %d" % args.seed, flush=True)
    failed = False
    try:
        drill.start_server()
        for op in args.ops.split(","):
            drill.drill(op)
        failed = any(c["lost"] or c["twice_not_in_flight"] or c["refused"] or c["unreadable"] or c["unsound"]
                     for c in drill.totals.values())
    except Fault as e:
        print("FAIL: %s" % e)
        failed = True
    finally:
        drill.stop_server()
        shutil.rmtree(drill.base, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
