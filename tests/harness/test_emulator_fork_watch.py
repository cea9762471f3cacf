"""emulator_fork_watch.py frees a new process that the emulator left
deadlocked after a fork, and nothing else.

fork_lock_probe (a 32-bit Linux program, built here with gcc -m32 and run
under qemu-user like Wine's 32-bit half) forks while its other threads read
and write a pipe; each child closes a descriptor and ends. The emulator's
fork leaves its descriptor-table lock held in the child now and then, and
the child's close then waits forever: the probe reports it. With the
watcher beside it, every such child is freed and the run ends.
"""

import os
import shutil
import subprocess
import sys
import time

import pytest

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS_DIR)
import emulator_fork_watch  # noqa: E402
import stall_report  # noqa: E402

WATCH = os.path.join(TESTS_DIR, "emulator_fork_watch.py")
# A name of the probe's own, so that the watcher looks at its processes only.
PROBE_PREFIX = "/nonexistent/fork-lock-probe"


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    if not shutil.which("gcc"):
        pytest.fail("gcc is missing: run scripts/install-deps")
    path = str(tmp_path_factory.mktemp("probe") / "fork_lock_probe")
    subprocess.run(["gcc", "-m32", "-static", "-O1", "-pthread", "-o", path,
                    os.path.join(TESTS_DIR, "harness", "fork_lock_probe.c")], check=True)
    return path


def probe_env():
    env = dict(os.environ)
    env["WINEPREFIX"] = PROBE_PREFIX
    return env


def end_probes(probe):
    for pid in stall_report.processes_of_run(prefix=PROBE_PREFIX):
        stall_report.end_all([pid])


def run_probe(probe, tmp_path, *args, timeout):
    """(exit status, output) of one probe run. Its output goes to a file: a
    stuck child keeps every descriptor it was given, a pipe's end too."""
    output_path = str(tmp_path / "probe.out")
    with open(output_path, "w") as output:
        status = subprocess.run([probe] + list(args), env=probe_env(), stdout=output,
                                timeout=timeout).returncode
    with open(output_path) as output:
        return status, output.read()


def test_the_emulator_leaves_a_child_deadlocked(probe, tmp_path):
    # The fault the watcher exists for. Should this fail, the emulator no
    # longer has it, and the watcher can go.
    try:
        status, output = run_probe(probe, tmp_path, "3000", "3", "10", timeout=600)
        assert status == 3 and "stuck child" in output, output
        pid = int(output.split()[2])
        assert emulator_fork_watch.stuck_lock(pid) is not None
    finally:
        end_probes(probe)


def test_the_watcher_frees_every_deadlocked_child(probe, tmp_path):
    log = str(tmp_path / "watch.log")
    watcher = subprocess.Popen([sys.executable, WATCH, PROBE_PREFIX, log])
    try:
        status, output = run_probe(probe, tmp_path, "800", "3", "10", timeout=900)
        assert status == 0, output
        assert "no stuck child in 800 forks" in output, output
        with open(log) as f:
            events = f.read().splitlines()
        assert events and all(", freed: " in line for line in events), events
    finally:
        watcher.kill()
        watcher.wait()
        end_probes(probe)


def test_a_real_hang_is_left_alone(probe, tmp_path):
    log = str(tmp_path / "watch.log")
    hanging = subprocess.Popen([probe, "hang"], env=probe_env(), stdout=subprocess.PIPE)
    watcher = subprocess.Popen([sys.executable, WATCH, PROBE_PREFIX, log])
    try:
        assert hanging.stdout.readline().decode().strip() == "hanging"
        time.sleep(5)  # several rounds of the watcher
        assert hanging.poll() is None
        assert emulator_fork_watch.stuck_lock(hanging.pid) is None
        assert not os.path.exists(log) or not open(log).read()
    finally:
        watcher.kill()
        watcher.wait()
        hanging.kill()
        hanging.wait()
