"""The two commands as a user meets them outside the window.

  commands_test.py manual PROGRAM MANPAGE   the manual page lists the options and exit statuses --help lists
  commands_test.py folder INIT_TOOL         quillpost-init makes a missing folder, readable only by its owner
"""
import os
import re
import stat
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")


def fail(why):
    print("FAIL:", why, file=sys.stderr)
    sys.exit(1)


def help_text(program):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for flag in ("--help", "-h"):
        run = subprocess.run([program, flag], capture_output=True, text=True, env=env, timeout=30)
        if run.returncode != 0 or not run.stdout.startswith("Usage:"):
            fail(f"{program} {flag} exits {run.returncode} with {run.stdout!r} {run.stderr!r}")
    return run.stdout


def help_sections(text):
    """The options of the "Options:" section and the codes of the "Exit status:" section."""
    options, codes, section = set(), set(), None
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            section = line
        elif section == "Options:" and re.match(r"  -", line):
            options.update(OPTION.findall(line.split("  ")[1]))
        elif section == "Exit status:" and re.match(r"  \d  ", line):
            codes.add(line.split()[0])
    return options, codes


def manual_sections(source):
    """The options of SYNOPSIS, the tags of OPTIONS and of EXIT STATUS, from the page's source."""
    sections, name = {}, None
    for line in source.replace("\\-", "-").splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)

    def tags(lines):
        return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]

    synopsis = set(OPTION.findall(" ".join(sections.get("SYNOPSIS", []))))
    options = set(OPTION.findall(" ".join(tags(sections.get("OPTIONS", [])))))
    codes = {tag.split()[-1] for tag in tags(sections.get("EXIT STATUS", []))}
    return synopsis, options, codes


def manual(program, page):
    help_options, help_codes = help_sections(help_text(program))
    with open(page, encoding="utf-8") as f:
        synopsis, options, codes = manual_sections(f.read())
    name = os.path.basename(page)
    if not help_options or not help_codes:
        fail(f"--help of {program} lists no options or no exit status")
    for what, listed in (("SYNOPSIS", synopsis), ("OPTIONS", options)):
        if listed != help_options:
            fail(f"{name} {what} has {sorted(listed)}, --help {sorted(help_options)}")
    if codes != help_codes:
        fail(f"{name} EXIT STATUS has {sorted(codes)}, --help {sorted(help_codes)}")


def folder(tool):
    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, "home", "Quillpost")
        run = subprocess.run([tool, target], capture_output=True, text=True, timeout=30)
        if run.returncode != 0:
            fail(f"a missing folder: exit {run.returncode}, {run.stderr}")
        mode = stat.S_IMODE(os.stat(target).st_mode)
        if mode != 0o700:
            fail(f"the new folder has mode {mode:o}")
        if not os.path.exists(os.path.join(target, "phone.dbf")):
            fail("the new folder got no tables")
        plain = os.path.join(work, "file")
        open(plain, "w").close()
        run = subprocess.run([tool, plain], capture_output=True, text=True, timeout=30)
        if run.returncode != 1 or "is not a folder" not in run.stderr:
            fail(f"a file given as the folder: exit {run.returncode}, {run.stderr}")


if __name__ == "__main__":
    {"manual": manual, "folder": folder}[sys.argv[1]](*sys.argv[2:])
