#!/usr/bin/env python3
"""Starts every program and mode of the README's "Programs and modes" table and checks that each begins as
the table's "Try it" column says, so the table cannot go stale. Also sends the set-up's example request to
`LumorraNative --serve` behind lines that are not valid requests: those get no reply, the example gets its own.

usage: test_readme_programs.py README NAME=PATH...   (one NAME=PATH per program the build makes)
"""
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# Bounds only, never waits: a loaded machine may take long to start a program, a hung one fails here.
START_BOUND_S = 120

README = ""
PROGRAMS = {}


def table_rows(readme_text):
    """The rows of the table under "## Programs and modes": lists of cells, with escaped pipes restored."""
    section = readme_text.split("## Programs and modes", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        if not line.startswith("|"):
            continue
        cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if all(set(c) <= set("-: ") for c in cells):
            continue
        rows.append(cells)
    return rows[1:]  # the header


TRY = re.compile(r'^`(?P<command>[^`]+)` (?:(?P<lists>lists it): "(?P<entry>[^"]*)"'
                 r'|prints "(?P<first>[^"]*)"|prints nothing, exits (?P<status>\d+))$')


def fresh_environment(root):
    """HOME, TMPDIR and XDG_RUNTIME_DIR of a fresh user, no display and none of our variables."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LUMORRA_") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    for name, folder in (("HOME", "home"), ("TMPDIR", "tmp"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(root, folder)
        os.mkdir(path, 0o700)
        env[name] = path
    return env


def run(argv):
    """The program's combined output and its exit status, started in a fresh folder with no input."""
    root = tempfile.mkdtemp(prefix="rdme.")
    try:
        done = subprocess.run(argv, cwd=root, env=fresh_environment(root), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=START_BOUND_S)
        return done.stdout.decode("utf-8", "replace"), done.returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)


def help_entries(text):
    """`LumorraNative --help`'s entries, an option and its description on one line with single spaces."""
    entries = []
    for line in text.splitlines()[1:]:
        if line.lstrip().startswith("-"):
            entries.append(line.strip())
        elif entries and line.strip():
            entries[-1] += " " + line.strip()
    return [" ".join(e.split()) for e in entries]


class ProgramTable(unittest.TestCase):
    def test_every_row_starts_as_it_says(self):
        rows = table_rows(README)
        self.assertTrue(rows, "the README has no table of programs")
        for cells in rows:
            with self.subTest(row=cells[0]):
                self.assertEqual(len(cells), 4, "a row has Program, What it does, Try it, More")
                named = re.findall(r"`([^`]+)`", cells[0])
                self.assertEqual(len(named), 1, "a row names one program or mode")
                program = named[0].split()[0]
                self.assertTrue(program in PROGRAMS, f"the build makes no program named {program}")
                tried = TRY.match(cells[2])
                self.assertIsNotNone(tried, 'Try it is "`command` prints \\"...\\"", "`command` prints nothing, '
                                            'exits N" or "`command` lists it: \\"...\\""')
                command = tried["command"].split()
                self.assertEqual(command[0], program, "Try it starts the row's own program")
                output, status = run([PROGRAMS[program]] + command[1:])
                lines = output.splitlines()
                if tried["lists"]:
                    mode = named[0].split(None, 1)[1]
                    self.assertIn(" ".join(f"{mode} {tried['entry']}".split()), help_entries(output))
                elif tried["status"] is not None:
                    self.assertEqual((output, status), ("", int(tried["status"])))
                else:
                    self.assertTrue(lines and lines[0].startswith(tried["first"]),
                                    f"first line {lines[:1]!r}")


class ServeExample(unittest.TestCase):
    def test_invalid_lines_get_no_reply_and_the_example_its_own(self):
        setup = README.split("## Programs and modes", 1)[0]
        example = re.search(r'`(\{"id":1,"method":"system\.hello"\})`', setup)
        self.assertIsNotNone(example, "the set-up names the example request")
        # Each of these would be answered before the example if it were answered at all: the server reads
        # its lines in order, so the first reply decides the negative.
        dropped = ['not json', '{"id":7}', '{"id":8,"method":"terminal.controller.start"}']
        root = tempfile.mkdtemp(prefix="rdme.")
        server = subprocess.Popen([PROGRAMS["LumorraNative"], "--serve"], cwd=root, env=fresh_environment(root),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            server.stdin.write(("\n".join(dropped + [example[1]]) + "\n").encode())
            server.stdin.flush()
            first = read_line(server.stdout, time.monotonic() + START_BOUND_S)
            self.assertIn('"id":1,', first)
            self.assertIn('"result":', first)
            server.stdin.close()  # Ctrl-D stops it
            self.assertEqual(server.wait(timeout=START_BOUND_S), 0)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
            shutil.rmtree(root, ignore_errors=True)


def read_line(stream, deadline):
    """One line of the stream, or a failure once the deadline passes or the stream ends."""
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not selector.select(left):
            raise AssertionError(f"no reply line in time, got {line!r}")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            raise AssertionError(f"the server ended before a reply, got {line!r}")
        line += byte
    return line.decode("utf-8", "replace")


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        README = f.read()
    PROGRAMS = dict(a.split("=", 1) for a in sys.argv[2:])
    unittest.main(argv=[sys.argv[0]])
