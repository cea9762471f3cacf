#!/usr/bin/env python3
"""The shipped stub next to NSIS installers of the same payload, and next to
a plain copy of the same files, each a fresh 32-bit process under Wine.

    side_by_side.py --runs N --stub EXE [--other-stub NAME=EXE ...]
                    --peer NAME=EXE [--peer ...] [--cleaning-peer NAME=EXE ...]
                    --payload DIR [--offline] [--keep-desktop EXE]

Every program does one job, timed from its start to its end as seen from
outside (wall time of the Wine process):
- the stub, "-au": unpacks its payload into a new work folder under the
  temporary folder, runs the setup ("-install -silent") and waits for it,
  leaves the folder; its start report goes to the report collector here
  (a host table made by bench/nsis/run names loopback for the report host),
  or nowhere with --offline; each other stub (another build of the same
  payload, such as an earlier version's) the same way;
- each peer (bench/nsis/peer.nsi): the same job as NSIS does it; a
  cleaning peer deletes the folder after the setup (more work);
- copy: the 32-bit xcopy of Wine copying the payload folder (from the
  prefix's drive C:, put there once) into a new folder under the temporary
  folder.
With --keep-desktop, EXE (tests/support/keep_desktop.cc) keeps the prefix's
desktop alive for the whole benchmark, as Windows always has one: Wine's
desktop process otherwise ends a moment after the last program that used it,
and every run of a program that makes a window (the stub makes its
invisible foreground window) would start it again and wait for it, a cost
that no Windows machine has. Programs run in turn, the order reversed every round, so that all see the
same machine; one round first warms Wine up and is not counted. After each
run the job is checked (one new folder holding every payload file, the
setup started once with "-install -silent") and the folder is deleted.

Run by bench/nsis/run inside a network namespace of its own, with WINEPREFIX
naming a prefix started there (its Wine server then makes the stub's
sockets in this namespace).
"""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import report_collector  # noqa: E402

WINE = "/usr/lib/wine/wine64"
SETUP_ARGS = "-install -silent"
COPY_SOURCE = "ostrel_bench_payload"  # below drive C:
SETUP_LOG = "ostrel_bench_setup.log"  # below drive C:


def wine_env():
    env = dict(os.environ)
    env.update({"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "OSTREL_SAMPLE_LOG": "C:\\" + SETUP_LOG})
    return env


def temp_folder(prefix):
    """The temporary folder of the prefix's user, as Windows and as Linux
    name it."""
    out = subprocess.run([WINE, "cmd.exe", "/c", "echo", "%TEMP%"], env=wine_env(),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    windows = out.stdout.strip().splitlines()[-1].strip()
    if not windows[1:3] == ":\\":
        raise SystemExit("side_by_side: unexpected temporary folder " + repr(windows))
    drive = os.path.join(prefix, "drive_c")
    linux = drive
    for part in windows[3:].split("\\"):
        # Wine matches names ignoring case: find the entry as it is spelled.
        matches = [e for e in os.listdir(linux) if e.lower() == part.lower()]
        if not matches:
            raise SystemExit("side_by_side: %s not found below %s" % (part, linux))
        linux = os.path.join(linux, matches[0])
    return windows, linux


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def read_log(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


class Bench:
    def __init__(self, args):
        self.prefix = os.environ["WINEPREFIX"]
        self.payload_files = count_files(args.payload)
        drive = os.path.join(self.prefix, "drive_c")
        shutil.rmtree(os.path.join(drive, COPY_SOURCE), ignore_errors=True)
        shutil.copytree(args.payload, os.path.join(drive, COPY_SOURCE))
        self.log = os.path.join(drive, SETUP_LOG)
        self.temp_windows, self.temp = temp_folder(self.prefix)
        # (name, command, runs the setup, leaves its folder)
        self.programs = [("stub", [WINE, args.stub, "-au"], True, True)]
        for other in args.other_stub:
            name, _, exe = other.partition("=")
            self.programs.append((name, [WINE, exe, "-au"], True, True))
        for peer in args.peer + args.cleaning_peer:
            name, _, exe = peer.partition("=")
            self.programs.append((name, [WINE, exe], True, peer not in args.cleaning_peer))
        self.programs.append(("copy", None, False, True))
        self.times = {program[0]: [] for program in self.programs}

    def run(self, name, command, runs_setup, leaves_folder):
        for entry in os.listdir(self.temp):
            shutil.rmtree(os.path.join(self.temp, entry), ignore_errors=True)
        if command is None:
            command = [WINE, "C:\\windows\\syswow64\\xcopy.exe", "C:\\" + COPY_SOURCE,
                       self.temp_windows + "\\copy", "/E", "/I", "/Q"]
        log_before = len(read_log(self.log))
        start = time.monotonic()
        code = subprocess.run(command, env=wine_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        elapsed = time.monotonic() - start
        # The job, checked: one new folder with every payload file (none
        # left by a peer that cleans up), the setup started once as the stub
        # starts it.
        made = [e for e in os.listdir(self.temp) if os.path.isdir(os.path.join(self.temp, e))]
        files = [count_files(os.path.join(self.temp, e)) for e in made]
        starts = read_log(self.log)[log_before:]
        problems = []
        if code != 0:
            problems.append("exit code %d" % code)
        if files != ([self.payload_files] if leaves_folder else []):
            problems.append("folders left %r holding %r files (expected %s)" % (
                made, files, "one of %d" % self.payload_files if leaves_folder else "none"))
        if runs_setup and [(s.get("role"), s.get("args", "").split()) for s in starts] != [
                ("setup", SETUP_ARGS.split())]:
            problems.append("setup starts %r" % starts)
        if problems:
            raise SystemExit("side_by_side: %s did not do the job: %s" % (name, "; ".join(problems)))
        return elapsed

    def round(self, reverse, counted):
        order = list(reversed(self.programs)) if reverse else self.programs
        for program in order:
            elapsed = self.run(*program)
            if counted:
                self.times[program[0]].append(elapsed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--peer", action="append", default=[], help="NAME=EXE")
    parser.add_argument("--other-stub", action="append", default=[], help="NAME=EXE")
    parser.add_argument("--cleaning-peer", action="append", default=[], help="NAME=EXE: a peer "
                        "that deletes its folder after the setup")
    parser.add_argument("--payload", required=True)
    parser.add_argument("--offline", action="store_true")
    parser.add_argument("--keep-desktop", metavar="EXE")
    args = parser.parse_args()

    collector = None if args.offline else report_collector.ReportCollector(status=200, port=80)
    keeper = None
    try:
        if args.keep_desktop:
            keeper = subprocess.Popen([WINE, args.keep_desktop], env=wine_env(),
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            line = keeper.stdout.readline().decode(errors="replace").strip()
            if line != "ready":
                raise SystemExit("side_by_side: the desktop keeper did not start: %r" % line)
        bench = Bench(args)
        bench.round(False, False)  # warm-up
        for i in range(args.runs):
            bench.round(i % 2 == 1, True)
    finally:
        if keeper:
            keeper.stdin.close()  # its end of input ends it
            try:
                keeper.wait(timeout=60)
            except subprocess.TimeoutExpired:
                keeper.kill()
                keeper.wait()
        if collector:
            collector.stop()
    # At least the stub's own (another stub may be built to send none).
    if collector and len(collector.reports) < args.runs + 1:
        raise SystemExit("side_by_side: %d start reports for %d runs of the stub"
                         % (len(collector.reports), args.runs + 1))

    medians = {}
    print("%d files, %d runs each, alternating; start reports %s; the desktop %s" % (
        bench.payload_files, args.runs,
        "to nobody (offline)" if args.offline else "answered 200 by a collector on loopback",
        "kept alive" if args.keep_desktop else "started by whoever needs it"))
    for name, *_ in bench.programs:
        t = sorted(bench.times[name])
        medians[name] = statistics.median(t)
        print("%-18s median %6.3f s  (min %6.3f, max %6.3f)" % (name, medians[name], t[0], t[-1]))
    for name, *_ in bench.programs[1:]:
        print("stub / %-18s %.2f (ratio of medians)" % (name, medians["stub"] / medians[name]))


if __name__ == "__main__":
    main()
