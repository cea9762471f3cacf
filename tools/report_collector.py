#!/usr/bin/env python3
"""A small report collector for tests and the demo.

It listens on a TCP port (80 by default, as the stub always reports to port
80) on the loopback address, reads each request's head, records its request
line and header lines exactly as they arrived, and answers with a status the
caller chooses and a short body. Run it inside a private network namespace
(`unshare -n`), where port 80 is free and nothing leaves the machine.

As a module:

    with ReportCollector(status=200) as collector:
        ... run the stub ...
        reports = collector.wait_for(2)
    reports[0].query["qx_app"]

As a program (the demo): `report_collector.py --out FILE` writes one JSON
line per request to FILE until it is stopped.
"""

import argparse
import json
import socket
import sys
import threading
import time
import urllib.parse

REASONS = {200: "OK", 204: "No Content", 304: "Not Modified", 404: "Not Found",
           500: "Internal Server Error", 503: "Service Unavailable"}
# The longest request head accepted; a report's is about 1.3 KB.
MAX_HEAD = 64 * 1024


def decode_query(query):
    """The fields of a query text ("a=1&b=%41") as (key, value) pairs in
    order, each percent-decoded as UTF-8; an escape that is not a whole UTF-8
    character raises UnicodeDecodeError."""
    pairs = []
    if not query:
        return pairs
    for field in query.split("&"):
        key, _, value = field.partition("=")
        pairs.append((urllib.parse.unquote(key, errors="strict"),
                      urllib.parse.unquote(value, errors="strict")))
    return pairs


class Report:
    """One request as received."""

    def __init__(self, index, request_line, header_lines, arrived):
        self.index = index  # 0 for the first request the collector received
        self.request_line = request_line
        self.header_lines = header_lines
        self.arrived = arrived  # time.monotonic() when the head was complete
        self.answered = None  # time.monotonic() when the answer was sent
        parts = request_line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.path, _, self.raw_query = self.target.partition("?")
        self.fields = decode_query(self.raw_query)
        self.query = dict(self.fields)

    def header(self, name):
        """The value of the first header named |name| (any case), or None."""
        for line in self.header_lines:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None

    def keys(self):
        return [key for key, _ in self.fields]

    def as_json(self):
        return {"request_line": self.request_line, "headers": self.header_lines,
                "query": self.fields}


class ReportCollector:
    """Answers every request on 127.0.0.1:|port| (0: a free port, then in
    .port) with |status| (an int, or a function of the Report that returns
    one), after |delay| seconds (a float, or a function of the Report), and
    records it."""

    def __init__(self, status=200, port=80, delay=0.0, on_report=None):
        self.status = status
        self.delay = delay
        self.on_report = on_report
        self.reports = []
        self.answered = 0
        self._lock = threading.Condition()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._stopped = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stopped = True
        try:
            # Wake the accept loop.
            socket.create_connection(self._listener.getsockname(), timeout=1).close()
        except OSError:
            pass
        self._thread.join(5)
        self._listener.close()

    def wait_for(self, count, timeout=30):
        """The reports once |count| have arrived (or what arrived by the
        time limit)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self.reports) < count and time.monotonic() < deadline:
                self._lock.wait(0.1)
            return list(self.reports)

    def _accept(self):
        while not self._stopped:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            if self._stopped:
                connection.close()
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        with connection:
            connection.settimeout(30)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < MAX_HEAD:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    head += chunk
            except OSError:
                return
            if b"\r\n\r\n" not in head:
                return
            lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            with self._lock:
                report = Report(len(self.reports), lines[0], lines[1:], time.monotonic())
                self.reports.append(report)
                self._lock.notify_all()
            if self.on_report:
                self.on_report(report)
            delay = self.delay(report) if callable(self.delay) else self.delay
            if delay:
                time.sleep(delay)
            status = self.status(report) if callable(self.status) else self.status
            if report.method != "GET":
                status = 405
            body = b"" if status in (204, 304) else b"ok\n"
            reason = REASONS.get(status, "Status")
            response = ("HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                        "Connection: close\r\n\r\n" % (status, reason, len(body))).encode() + body
            try:
                connection.sendall(response)
            except OSError:
                return
            with self._lock:
                report.answered = time.monotonic()
                self.answered += 1
                self._lock.notify_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--out", help="file to append one JSON line per request to (default: stdout)")
    args = parser.parse_args()
    out = open(args.out, "a", buffering=1) if args.out else sys.stdout

    def write(report):
        out.write(json.dumps(report.as_json()) + "\n")
        out.flush()

    collector = ReportCollector(status=args.status, port=args.port, on_report=write)
    print("report_collector: listening on 127.0.0.1:%d" % args.port, file=sys.stderr, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        collector.stop()


if __name__ == "__main__":
    main()
