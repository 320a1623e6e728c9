#!/usr/bin/env python3
"""What a test starts ends with it when the test is killed: each case runs a test as CTest runs it, waits until the
programs the case names run below it, stops those below the process it kills, kills that process with SIGKILL, and
checks that every process that ran below the test at that moment goes (a bus daemon, the emulated program and the
programs it started, an X server): the stopped ones can only have been killed.

    tst_childrenend.py BUILD-FOLDER XSERVER-RUN
"""

import ctypes
import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

BUILD = None
XSERVER_RUN = None

# How long the case waits for the programs to run, and for them to go once killed. Only a hang reaches either: the
# kernel kills the tied programs as the test goes; a stand-in that polls for its parent ends within a second or two.
WAIT_S = 120


def program_of(test):
    """The program of the build that holds `test`, from the build's list of batched test programs."""
    for line in (Path(BUILD) / "tests" / "batch-groups.txt").read_text().splitlines():
        fields = line.split("\t")
        for source in fields[1:]:
            if Path(source).stem == test:
                return str(Path(BUILD) / "tests" / Path(source).parent.name / fields[0])
    raise LookupError(f"{test} is in no program of {BUILD}")


def processes():
    """Every process of the machine now: {pid: (parent, start time, name)}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The name stands in parentheses and may hold spaces or parentheses: the fields follow the last ')'.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z":
            continue
        found[int(entry)] = (int(fields[1]), fields[19], name)
    return found


def below(root):
    """The processes below `root` now: {(pid, start time): name}."""
    table = processes()
    children = {}
    for pid, (parent, _, _) in table.items():
        children.setdefault(parent, []).append(pid)
    result = {}
    stack = list(children.get(root, []))
    while stack:
        pid = stack.pop()
        result[(pid, table[pid][1])] = table[pid][2]
        stack.extend(children.get(pid, []))
    return result


def adopt_orphans():
    """This script takes the processes orphaned below it (PR_SET_CHILD_SUBREAPER). A stopped process whose parent
    died would otherwise be in a process group that the kernel wakes with SIGHUP and SIGCONT once no member has a
    parent in the session outside it: under this script, in the same session, the group keeps such a parent."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap():
    """Takes the ends of the orphans this script adopted."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def alive(process):
    pid, start = process
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[19] == start and fields[0] != "Z"


class ChildrenEnd(unittest.TestCase):
    def kill_and_check(self, command, environment, wanted, victim):
        """Runs `command`; once processes named as each of `wanted` run below it, kills `victim` ("test": the
        command's own process, or the name of a process below it) and checks that nothing that ran below the command
        outlives the kill."""
        runner = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, process_group=0)
        try:
            deadline = time.monotonic() + WAIT_S
            seen = {}
            while time.monotonic() < deadline and runner.poll() is None:
                seen = below(runner.pid)
                names = set(seen.values())
                if all(any(name.startswith(prefix) for name in names) for prefix in wanted):
                    break
                time.sleep(0.02)
            names = sorted(set(seen.values()))
            self.assertIsNone(runner.poll(), f"{command[0]} ended before {wanted} ran below it: {names}")
            self.assertTrue(all(any(n.startswith(p) for n in names) for p in wanted), f"below it: {names}")

            if victim == "test":
                target = runner.pid
            else:
                target = next(pid for (pid, _), name in seen.items() if name.startswith(victim))
            # The named programs below the victim are stopped first: a stopped process ends by SIGKILL alone, so that
            # it goes because the kernel kills it with the victim, not because it saw its input close and ended.
            for (pid, _), name in below(target).items():
                if any(name.startswith(prefix) for prefix in wanted):
                    os.kill(pid, signal.SIGSTOP)
            os.kill(target, signal.SIGKILL)
            runner.wait(timeout=WAIT_S)
            # Everything that ran below it then, and anything started since.
            seen.update(below(runner.pid))
            deadline = time.monotonic() + WAIT_S
            left = list(seen.items())
            while left and time.monotonic() < deadline:
                reap()
                left = [(process, name) for process, name in left if alive(process)]
                time.sleep(0.05)
            self.assertEqual(left, [], "still running after the kill of " + (victim if victim != "test" else command[0]))
        finally:
            # Whatever the case leaves, the orphans this script took and the runner's process group, go before the next
            # case.
            for (pid, _), _name in list(below(runner.pid).items()) + list(below(os.getpid()).items()):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            try:
                os.killpg(runner.pid, signal.SIGKILL)
            except OSError:
                pass
            runner.wait()
            reap()

    def test_bus_daemon_and_emulated_program(self):
        # A private dbus-daemon for the fake logind, and the program over the emulated machine, in its own process
        # group, with what it starts.
        self.kill_and_check([program_of("tst_emulatedsignals"), "tst_emulatedsignals"], dict(os.environ),
                            ["dbus-daemon", "norva-emulated"], "test")

    def test_x_server_and_views_test(self):
        # The test as CTest runs it, under its own X server: the script killed, then the test program killed.
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="", ASAN_OPTIONS="detect_leaks=0")
        views = str(Path(BUILD) / "tests" / "emulatedapp" / "tst_emulatedappviews")
        for victim in ("test", "tst_emulatedapp"):
            with self.subTest(victim=victim):
                self.kill_and_check([XSERVER_RUN, "-screen 0 1600x1200x24", views], environment,
                                    ["Xvfb", "tst_emulatedapp", "norva-emulated"], victim)


if __name__ == "__main__":
    BUILD, XSERVER_RUN = sys.argv[1], sys.argv[2]
    adopt_orphans()
    unittest.main(argv=sys.argv[:1], verbosity=2)
