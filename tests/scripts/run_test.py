"""scripts/run on the folders a user may have: the script itself, with the installing, the building and the
program stood in for, and the real quillpost-init.

    run_test.py SCRIPTS_RUN QUILLPOST_INIT
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

RUN, INIT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def tree(folder):
    """Every file in the folder with its bytes."""
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def run(root, folder):
    """Runs the copied script on folder; returns its exit status, its output and the folder the program
    was started in (None when it was not started)."""
    log = os.path.join(root, "started")
    env = dict(os.environ, QP_BUILD_DIR=os.path.join(root, "build"), QP_STARTED=log)
    done = subprocess.run([os.path.join(root, "scripts", "run"), folder], env=env, capture_output=True,
                          text=True, timeout=60)
    started = None
    if os.path.exists(log):
        with open(log) as f:
            started = f.read().strip()
        os.remove(log)
    return done.returncode, done.stdout + done.stderr, started


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        os.makedirs(os.path.join(root, "build", "tools"))
        os.makedirs(os.path.join(root, "build", "src", "app"))
        shutil.copy(RUN, os.path.join(root, "scripts", "run"))
        for stand_in in ("deps", "build"):
            path = os.path.join(root, "scripts", stand_in)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(path, 0o755)
        os.symlink(INIT, os.path.join(root, "build", "tools", "quillpost-init"))
        program = os.path.join(root, "build", "src", "app", "quillpost")
        with open(program, "w") as f:
            f.write('#!/bin/sh\npwd > "$QP_STARTED"\n')
        os.chmod(program, 0o755)

        def check(what, ok, detail=""):
            if not ok:
                failures.append(f"{what}: {detail}")

        # A folder not there yet is made, readable only by its owner, with the five tables and examples.
        fresh = os.path.join(root, "fresh")
        status, output, started = run(root, fresh)
        check("new folder: runs", status == 0 and started == fresh, output)
        check("new folder: mode", stat.S_IMODE(os.stat(fresh).st_mode) == 0o700, oct(os.stat(fresh).st_mode))
        check("new folder: sound", subprocess.run([INIT, "--check", fresh], capture_output=True).returncode == 0)
        operators = tree(fresh).get("operator.DBF", b"")
        check("new folder: examples", int.from_bytes(operators[4:8], "little") > 0, sorted(tree(fresh)))

        # A sound folder, and one whose tables are spelt otherwise, are left as they are.
        capitals = os.path.join(root, "capitals")
        subprocess.run([INIT, capitals], check=True)
        for name in os.listdir(capitals):
            os.rename(os.path.join(capitals, name), os.path.join(capitals, name.upper()))
        for folder in (fresh, capitals):
            before = tree(folder)
            status, output, started = run(root, folder)
            check(f"{folder}: runs", status == 0 and started == folder, output)
            check(f"{folder}: untouched", tree(folder) == before, sorted(tree(folder)))

        # Some of the tables only, one of them spelt "Operator.dbf": the program starts and tells what
        # is missing; nothing is added beside them.
        partial = os.path.join(root, "partial")
        os.makedirs(partial)
        subprocess.run([INIT, os.path.join(root, "source")], check=True)
        shutil.copy(os.path.join(root, "source", "operator.DBF"), os.path.join(partial, "Operator.dbf"))
        shutil.copy(os.path.join(root, "source", "phone.dbf"), os.path.join(partial, "phone.dbf"))
        before = tree(partial)
        status, output, started = run(root, partial)
        check("partial folder: runs", status == 0 and started == partial, output)
        check("partial folder: untouched", tree(partial) == before, sorted(tree(partial)))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
