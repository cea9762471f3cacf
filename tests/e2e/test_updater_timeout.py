"""The updater's time limit, for real: without "-hidden" the stub waits one
minute for the updater. A sample updater that sleeps longer makes the stub
give up with outcome 1460 (ERROR_TIMEOUT) while the updater still runs, and
leave the work folder the updater runs from in place.
(This file takes a little over a minute; the other limits, 20 and 40 minutes
for the setup and an hour for a hidden updater, are too long to wait for.)"""

import os

import harness

ERROR_TIMEOUT = 1460
UPDATER_SLEEP_MS = 65000   # a little longer than the stub's one minute


def test_updater_running_past_its_minute_gives_1460(sandbox, sample_files):
    result = sandbox.run("-tag=brand=E2E",
                         env={"OSTREL_SAMPLE_UPDATER_SLEEP_MS": str(UPDATER_SLEEP_MS)})
    assert result.code == ERROR_TIMEOUT, result.describe()
    assert result.roles == ["setup", "updater"]
    # The updater still runs from the work folder: the stub leaves it whole.
    assert harness.tree(result.work_dir()) == sample_files

    # Let the updater end before the test does, so that nothing of this test
    # outlives it.
    assert harness.wait_until(lambda: not programs_running_in(result.log[1]["cwd"]),
                              UPDATER_SLEEP_MS / 1000 + 60)


def programs_running_in(windows_folder):
    """Linux process ids of Wine programs whose command line names
    |windows_folder| (the sample updater's does)."""
    found = []
    needle = windows_folder.lower().encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if needle in f.read().lower():
                    found.append(int(pid))
        except OSError:
            pass
    return found
