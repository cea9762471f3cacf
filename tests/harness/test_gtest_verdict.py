"""gtest_verdict.py fails a test executable that does not run to its end.

verdict_probe.exe has three tests and stops in the second as
OSTREL_VERDICT_PROBE says. Each case checks the probe's own exit status too,
so the case of exit(0) shows what the status alone would have hidden.
"""

import os
import subprocess
import sys

import pytest

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VERDICT = os.path.join(TESTS_DIR, "gtest_verdict.py")
sys.path.insert(0, TESTS_DIR)
import stall_report  # noqa: E402


def probe_env(mode):
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # a crash must not wait on a dialog
    # Nor on Wine's debugger, which a crash starts and which, emulated in
    # the 32-bit suite, was once seen never to end while another test ran:
    # with it disabled the crashed process just ends.
    overrides = env.get("WINEDLLOVERRIDES")
    env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "winedbg.exe=d"
    env.pop("OSTREL_VERDICT_PROBE", None)
    if mode:
        env["OSTREL_VERDICT_PROBE"] = mode
    return env


def probe():
    return os.path.join(os.environ["OSTREL_TEST_BIN"], "verdict_probe.exe")


def run_probe(mode):
    """The probe's own exit status, without the verdict."""
    result = subprocess.run([os.environ["OSTREL_WINE"], probe(), "--gtest_color=no"],
                            env=probe_env(mode), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    return result.returncode


def run_verdict(mode, options=(), limit_s=None):
    env = probe_env(mode)
    if limit_s:
        env["OSTREL_RUN_LIMIT_S"] = str(limit_s)
    result = subprocess.run([sys.executable, VERDICT] + list(options) +
                            [os.environ["OSTREL_WINE"], probe(), "--gtest_color=no"],
                            env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", errors="replace")


def test_a_full_run_passes():
    status, output = run_verdict(None)
    assert status == 0, output
    assert output.rstrip().endswith("gtest verdict: passed"), output
    assert "[  PASSED  ] 3 tests." in output, output


def test_exit_zero_midway_fails_although_the_status_is_zero():
    assert run_probe("exit0") == 0
    status, output = run_verdict("exit0")
    assert status == 1, output
    assert "gtest verdict: FAILED: gtest wrote no report" in output, output
    assert "VerdictProbe.Third" not in output, output


@pytest.mark.parametrize("mode", ["crash", "overflow"])
def test_a_crash_midway_fails(mode):
    status, output = run_verdict(mode)
    assert status == 1, output
    assert "gtest verdict: FAILED: " in output, output
    assert "VerdictProbe.Third" not in output, output


def test_a_failing_test_fails():
    status, output = run_verdict("fail")
    assert status == 1, output
    assert "gtest verdict: FAILED: " in output, output
    assert "[       OK ] VerdictProbe.Third" in output, output


def test_a_skip_passes_unless_skips_are_refused():
    status, output = run_verdict("skip")
    assert status == 0, output
    assert "[  SKIPPED ] 1 test" in output, output
    status, output = run_verdict("skip", ["--no-skips"])
    assert status == 1, output
    assert "gtest verdict: FAILED: VerdictProbe.Second was skipped" in output, output


def probe_processes():
    """Pids of the processes that run verdict_probe.exe in this suite's Wine
    prefix (another suite may run its own probe at the same time)."""
    found = []
    for pid in stall_report.processes_of_run(prefix=os.environ["WINEPREFIX"]):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"verdict_probe.exe" in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def test_a_run_that_never_ends_is_recorded_then_ended():
    assert not probe_processes()
    status, output = run_verdict("hang", limit_s=20)
    assert status == 1, output
    assert "gtest verdict: FAILED: the program did not end within 20 s" in output, output
    assert "=== verdict_probe.exe did not end within 20 s: what was still alive" in output, output
    # The record names the probe's process and lists its threads, the one
    # of the test and the one it started among them, each with its state.
    probe_lines = [line for line in output.splitlines()
                   if line.startswith("process ") and "verdict_probe.exe" in line]
    assert probe_lines, output
    threads = [line for line in output.splitlines() if line.startswith("  thread ")]
    assert len(threads) >= 2 and all("state " in line for line in threads), output
    # Nothing of the run lives on.
    assert not probe_processes(), output
