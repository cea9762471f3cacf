"""The stub ends in bounded time, with its outcome, whatever the report
server does: here one that reads each request and never answers, and one
that trickles its answer's header a byte at a time, far longer than any run
may last.

Both listen on port 80 of loopback, where the test stub reports, so this
file runs in a network namespace of its own with a Wine prefix of its own
(as test_reports.py does). The setup fails, so both reports go out. "Within
the bound" is checked as a bound, not as a speed: the run must end by itself,
with the setup's outcome, before run_and_report's safety net (RUN_LIMIT_MS),
while the servers would keep it alive several times as long. (The silent
server's reports end at their deadline; under Wine 8 the trickling server's
end only when the stub gives up on them, see test_report_join.py.)
"""

import pytest

import harness

SETUP_FAILURE = 0x80420061
# The safety net: the stub promises to end at most a minute after its
# outcome; this leaves room for Wine's start-up and a busy machine.
RUN_LIMIT_MS = 150000
# How long the servers keep a connection going: well beyond the limit.
SERVER_HOLD_S = 600
TRICKLE_INTERVAL_S = 2


@pytest.fixture(scope="module")
def paths():
    yield from harness.loopback_prefix("report-deadline", "e2e_test_report_deadline")


@pytest.mark.parametrize("mode", ["silent", "trickle"])
def test_stub_ends_with_its_outcome_whatever_the_report_server_does(sandbox, mode):
    server = harness.StallingServer(mode, TRICKLE_INTERVAL_S, SERVER_HOLD_S)
    try:
        result = sandbox.run("-tag=brand=SLOW", env={"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"},
                             timeout_ms=RUN_LIMIT_MS)
        # run_and_report ends a stub that outlives RUN_LIMIT_MS, which then
        # has no outcome of its own.
        assert result.code == SETUP_FAILURE, result.describe()
        lines = server.request_lines()
        # Both reports went out and met the stalling server.
        assert any("qx_app=OstrelUpdaterStart&" in line for line in lines), lines
        assert any("qx_app=OstrelUpdater&" in line and "brand=SLOW" in line for line in lines), lines
        # Every connection was given up by the stub, none left to the server.
        assert harness.wait_until(server.all_let_go, 30), server.snapshot()
    finally:
        server.close()
