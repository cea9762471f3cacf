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

import socket
import threading
import time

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


class StallingServer:
    """Port 80 of loopback: reads each request head, records its request
    line, then either says nothing ("silent") or sends a never-ending header
    one byte every TRICKLE_INTERVAL_S ("trickle"), for SERVER_HOLD_S at most
    or until the peer is gone."""

    def __init__(self, mode):
        self.mode = mode
        self.request_lines = []
        self.peer_gone = []  # one entry per connection that saw its peer leave
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 80))
        self._listener.listen(8)
        self._listener.settimeout(0.5)
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, connection):
        with connection:
            connection.settimeout(5)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return
                    head += chunk
            except OSError:
                return
            with self._lock:
                self.request_lines.append(head.split(b"\r\n", 1)[0].decode("latin-1"))
            header = b"HTTP/1.1 200 OK\r\nX-Slow: " + b"a" * 100000
            end = time.monotonic() + SERVER_HOLD_S
            position = 0
            while time.monotonic() < end and not self._stop.is_set():
                try:
                    if self.mode == "trickle":
                        connection.send(header[position:position + 1])
                        position += 1
                    else:
                        # Readable only when the peer closes (or resets).
                        connection.settimeout(TRICKLE_INTERVAL_S)
                        try:
                            if connection.recv(1) == b"":
                                raise ConnectionResetError()
                        except socket.timeout:
                            pass
                except OSError:
                    with self._lock:
                        self.peer_gone.append(True)
                    return
                if self.mode == "trickle":
                    self._stop.wait(TRICKLE_INTERVAL_S)

    def close(self):
        self._stop.set()
        self._listener.close()
        for thread in self._threads:
            thread.join(timeout=10)


@pytest.mark.parametrize("mode", ["silent", "trickle"])
def test_stub_ends_with_its_outcome_whatever_the_report_server_does(sandbox, mode):
    server = StallingServer(mode)
    try:
        result = sandbox.run("-tag=brand=SLOW", env={"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"},
                             timeout_ms=RUN_LIMIT_MS)
        # run_and_report ends a stub that outlives RUN_LIMIT_MS, which then
        # has no outcome of its own.
        assert result.code == SETUP_FAILURE, result.describe()
        lines = list(server.request_lines)
        # Both reports went out and met the stalling server.
        assert any("qx_app=OstrelUpdaterStart&" in line for line in lines), lines
        assert any("qx_app=OstrelUpdater&" in line and "brand=SLOW" in line for line in lines), lines
        # Every connection was given up by the stub, none left to the server.
        assert harness.wait_until(lambda: len(server.peer_gone) == len(lines), 30), (
            len(server.peer_gone), lines)
    finally:
        server.close()
