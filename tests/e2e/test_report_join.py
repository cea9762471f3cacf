"""The stub gives up on reports that are still inside WinHTTP and ends with
its outcome: after its outcome it waits for both reports for a bounded time
(kReportsJoinMs, 45 s), cancels them, waits a little more
(kReportCancelWaitMs, 5 s) and exits, report threads or not. Nothing those
threads use may be destroyed or unloaded under them by the exit, or the
process would end with a fault instead of its outcome.

What keeps a report inside WinHTTP past the join is real: a server that
answers the head of its response a byte at a time. Under Wine 8 neither the
report's deadline (each read of the head gets its byte long before any
time-out, and Wine counts the time-out per read) nor closing the request's
handles ends that read; only the process's end does. (On Windows the
deadline's cancel ends it.) The server notes when each connection opened and
when the stub let go of it.

The server listens on port 80 of loopback, where the test stub reports, so
this file runs in a network namespace of its own with a Wine prefix of its
own (as test_reports.py does). The setup fails, so both reports go out.
"""

import pytest

import harness

SETUP_FAILURE = 0x80420061
# How long the stub waits for its reports before it cancels them
# (kReportsJoinMs in net/time_limits.h); a report's own deadline
# (kReportDeadlineMs) is 40 s.
REPORTS_JOIN_S = 45
# The safety net: the stub promises to end at most a minute after its
# outcome; this leaves room for Wine's start-up and a busy machine.
RUN_LIMIT_MS = 150000
# How long the server keeps a connection going: well beyond the limit.
SERVER_HOLD_S = 600
TRICKLE_INTERVAL_S = 1
# What Wine prints when a thread of the process dies of an exception.
CRASH_MARKERS = ("Unhandled", "page fault", "illegal instruction", "starting debugger")


@pytest.fixture(scope="module")
def paths():
    yield from harness.loopback_prefix("report-join", "e2e_test_report_join")


def test_stub_gives_up_on_reports_inside_winhttp_and_ends_with_its_outcome(sandbox):
    server = harness.StallingServer("trickle", TRICKLE_INTERVAL_S, SERVER_HOLD_S)
    try:
        pending = sandbox.run("-tag=brand=JOIN", env={"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"},
                              timeout_ms=RUN_LIMIT_MS, background=True)
        stdout, stderr = pending.process.communicate(timeout=RUN_LIMIT_MS / 1000 + 60)
        stdout = stdout.decode(errors="replace")
        stderr = stderr.decode(errors="replace")
        # run_and_report ends a stub that outlives RUN_LIMIT_MS, which then
        # has no outcome of its own; a fault would have given the fault's.
        assert harness.parse_exit_code(stdout) == SETUP_FAILURE, (stdout, stderr)
        assert not any(marker in stderr for marker in CRASH_MARKERS), stderr
        # Both reports went out and met the server.
        lines = server.request_lines()
        assert any("qx_app=OstrelUpdaterStart&" in line for line in lines), lines
        assert any("qx_app=OstrelUpdater&" in line and "brand=JOIN" in line for line in lines), lines
        # Every connection was let go (by the process's end).
        assert harness.wait_until(server.all_let_go, 30), server.snapshot()
        # The premise: a report stayed inside WinHTTP as long as the join
        # waits. Its deadline (40 s, running from before its connection
        # opened) would have let go of the connection within a trickle
        # interval of it; the start report's connection, opened while the
        # setup ran, stays until the join gives up and the process ends.
        held = [entry[2] - entry[1] for entry in server.snapshot()]
        assert max(held) >= REPORTS_JOIN_S, held
    finally:
        server.close()
