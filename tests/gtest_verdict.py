#!/usr/bin/env python3
"""Runs one GoogleTest executable under Wine and takes the verdict from gtest.

    gtest_verdict.py [--no-skips] WINE EXE [gtest arguments...]

An exit status of 0 alone proves nothing: a test that calls exit(0), or a
process that dies in a way Wine reports as 0, skips every later test and
still looks like a pass. So a run passes only when all of these hold:

- the process ended with status 0;
- gtest wrote its XML report, which it does only after the last test, at the
  end of the run (a fresh file name per run, so nothing stale is read);
- every test the report lists either ran to completion or was skipped or
  disabled, and none has a failure;
- the report's own counts agree with the tests it lists and show no failure
  or error, and at least one test ran;
- gtest printed its summary, "[  PASSED  ] N test(s).", with N the number of
  tests that completed, and no "[  FAILED  ]" line.

With --no-skips a skipped test fails the run too: for runs set up so that
the tests can do what they would otherwise skip.

A run that has not ended after RUN_LIMIT_S (below CTest's own limit of the
entry) fails too, and what was still alive is recorded first
(stall_report.py), then ended: a stall explains itself.

The program's output is passed through; the verdict is printed last, with the
reason when the run fails. Exit status: 0 pass, 1 fail, 2 usage.
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import stall_report

# CTest ends an entry after 600 s and records nothing: this comes first.
# OSTREL_RUN_LIMIT_S replaces it (the verdict's own test uses a short one).
RUN_LIMIT_S = int(os.environ.get("OSTREL_RUN_LIMIT_S", "540"))

_PASSED_LINE = re.compile(r"^\[  PASSED  \] (\d+) tests?\.\s*$", re.M)
_FAILED_LINE = re.compile(r"^\[  FAILED  \] ", re.M)


def windows_path(unix_path):
    """The name Wine gives |unix_path| (Z: is the Linux root)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def judge(returncode, output, xml_path, skips_allowed=True):
    """None when the run passed, else the reason it failed."""
    if returncode != 0:
        return "the program ended with status %d" % returncode
    if not os.path.exists(xml_path):
        return ("gtest wrote no report: the program ended before its last test "
                "(exit() or a crash in a test)")
    try:
        root = ET.parse(xml_path).getroot()
    except ET.ParseError as error:
        return "gtest's report cannot be read: %s" % error
    cases = root.findall("./testsuite/testcase")
    completed = skipped = 0
    for case in cases:
        name = "%s.%s" % (case.get("classname"), case.get("name"))
        if case.find("failure") is not None or case.find("error") is not None:
            return "%s failed" % name
        status, result = case.get("status"), case.get("result")
        if status == "run" and result == "completed":
            completed += 1
        elif status == "run" and result == "skipped":
            if not skips_allowed:
                return "%s was skipped" % name
            skipped += 1
        elif status == "notrun" and result == "suppressed":
            pass  # DISABLED_ tests
        else:
            return "%s did not run to its end (status %s, result %s)" % (name, status, result)
    for counter in ("failures", "errors"):
        if root.get(counter) != "0":
            return "gtest's report counts %s %s" % (root.get(counter), counter)
    if root.get("tests") != str(len(cases)):
        return "gtest's report counts %s tests but lists %d" % (root.get("tests"), len(cases))
    if completed + skipped == 0:
        return "no test ran"
    if _FAILED_LINE.search(output):
        return "gtest printed a failure"
    passed = _PASSED_LINE.findall(output)
    if len(passed) != 1:
        return "gtest printed no summary line \"[  PASSED  ] N tests.\""
    if int(passed[0]) != completed:
        return "gtest's summary says %s tests passed, its report %d" % (passed[0], completed)
    return None


def main(argv):
    args = argv[1:]
    skips_allowed = True
    if args and args[0] == "--no-skips":
        skips_allowed = False
        args.pop(0)
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    wine, exe, extra = args[0], args[1], args[2:]
    artefacts = os.environ.get("OSTREL_ARTEFACTS")
    if artefacts:
        os.makedirs(artefacts, exist_ok=True)
    report_dir = tempfile.mkdtemp(prefix="gtest-", dir=artefacts)
    xml_path = os.path.join(report_dir, os.path.splitext(os.path.basename(exe))[0] + ".xml")
    command = [wine, exe, "--gtest_output=xml:" + windows_path(xml_path)] + extra
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    stalled = False
    try:
        stdout, _ = process.communicate(timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        stalled = True
        stall_report.record(
            "%s did not end within %d s" % (os.path.basename(exe), RUN_LIMIT_S),
            root_pid=process.pid, prefix=os.environ.get("WINEPREFIX"),
            name="stall-" + os.path.splitext(os.path.basename(exe))[0])
        stall_report.end_all(stall_report.processes_of_run(process.pid) +
                             stall_report.holders_of_pipe(process.stdout.fileno()))
        stdout, _ = process.communicate()
    output = stdout.decode("utf-8", errors="replace")
    sys.stdout.write(output)
    if stalled:
        reason = "the program did not end within %d s (recorded above)" % RUN_LIMIT_S
    else:
        reason = judge(process.returncode, output, xml_path, skips_allowed)
    if reason:
        print("gtest verdict: FAILED: %s" % reason)
        return 1
    os.remove(xml_path)
    os.rmdir(report_dir)
    print("gtest verdict: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
