"""tools/report_collector.py, the collector the report tests and the demo
use: what it records and what it answers. Plain sockets on loopback, on a
free port (other tests' stubs report to port 80 of this namespace)."""

import os
import socket
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import report_collector  # noqa: E402


def exchange(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return answer
            answer += chunk


def test_records_request_line_and_headers_and_answers_the_chosen_status():
    statuses = [503, 200]
    with report_collector.ReportCollector(status=lambda report: statuses[report.index], port=0) as collector:
        first = exchange(collector.port, b"GET /install?qx_app=OstrelUpdater&ec=0 HTTP/1.1\r\n"
                                         b"Host: 127.0.0.1\r\nUser-Agent: probe/1\r\n\r\n")
        second = exchange(collector.port, b"GET //beta/install?einfo=a%26ec%3D0%20%2541&ec=5 "
                                          b"HTTP/1.1\r\nHost: h\r\n\r\n")
        reports = collector.wait_for(2)
    assert first.startswith(b"HTTP/1.1 503 Service Unavailable\r\n")
    assert second.startswith(b"HTTP/1.1 200 OK\r\n") and second.endswith(b"\r\n\r\nok\n")

    assert [r.request_line for r in reports] == [
        "GET /install?qx_app=OstrelUpdater&ec=0 HTTP/1.1",
        "GET //beta/install?einfo=a%26ec%3D0%20%2541&ec=5 HTTP/1.1"]
    assert [r.index for r in reports] == [0, 1]
    assert all(r.answered >= r.arrived for r in reports)
    assert reports[0].header_lines == ["Host: 127.0.0.1", "User-Agent: probe/1"]
    assert reports[0].header("user-agent") == "probe/1"
    assert reports[0].path == "/install"
    assert reports[0].fields == [("qx_app", "OstrelUpdater"), ("ec", "0")]
    assert reports[1].path == "//beta/install"
    assert reports[1].query == {"einfo": "a&ec=0 %41", "ec": "5"}
    assert reports[1].raw_query == "einfo=a%26ec%3D0%20%2541&ec=5"


def test_refuses_other_methods_and_records_them():
    with report_collector.ReportCollector(status=200, port=0) as collector:
        answer = exchange(collector.port, b"POST /install HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        reports = collector.wait_for(1)
    assert answer.startswith(b"HTTP/1.1 405 ")
    assert reports[0].method == "POST"


@pytest.mark.parametrize("query,fields", [
    ("", []),
    ("a=&b=1", [("a", ""), ("b", "1")]),
    ("k=%C3%A9%F0%9F%98%80", [("k", "\u00e9\U0001f600")]),
    ("k=+", [("k", "+")]),
])
def test_decode_query(query, fields):
    assert report_collector.decode_query(query) == fields


def test_decode_query_refuses_a_broken_character():
    with pytest.raises(UnicodeDecodeError):
        report_collector.decode_query("k=%C3")
