"""The shipped file itself (the release build, not a rebuild) through the
main flows, under Wine's 32-bit half: success with hand-over, a failing
setup with both reports, an unknown option, and a tag read from its own
signed file.

The shipped file reports to the product's report host on port 80. CTest runs
this file in network and mount namespaces of its own (see CMakeLists.txt)
whose /etc/hosts names loopback for that host, so the reports arrive at the
collector here and nothing leaves the machine. The Wine prefix is this
file's own: its Wine server, started here, makes the stub's sockets in this
namespace.

Environment: OSTREL_STUB names the shipped file; OSTREL_REPORT_HOST its
report host; the rest as for every end-to-end test (harness.py).
"""

import os
import socket
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))

import harness  # noqa: E402
import report_collector  # noqa: E402
from test_reports import check_report  # noqa: E402
from test_stamped_tag import certificate, signed_stub, stamped_copy  # noqa: E402,F401

REPORT_HOST = os.environ.get("OSTREL_REPORT_HOST", "report.ostrel.com")


def image_bits(path):
    """32 or 64, from the optional header's magic."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    assert data[pe:pe + 4] == b"PE\0\0", path
    return {0x10B: 32, 0x20B: 64}[int.from_bytes(data[pe + 24:pe + 26], "little")]


@pytest.fixture(scope="module")
def paths():
    if os.readlink("/proc/self/ns/net") == os.readlink("/proc/%d/ns/net" % os.getppid()):
        pytest.fail("run in a network namespace of its own (ctest -R e2e_shipped_file)")
    shipped = harness.Paths()
    assert os.path.isfile(shipped.stub), "build the release flavour first: " + shipped.stub
    assert image_bits(shipped.stub) == 32, "the shipped file is a 32-bit program"
    # The namespace's host table sends the report host to loopback.
    assert socket.gethostbyname(REPORT_HOST) == "127.0.0.1", "run through CTest"
    private = harness.start_private_prefix(shipped, "shipped")
    yield private
    harness.stop_private_prefix(private)


@pytest.fixture
def sandbox(paths, request):
    return harness.Sandbox(paths, "shipped-" + request.node.name)


@pytest.fixture
def collector():
    with report_collector.ReportCollector(status=200, port=80) as collector:
        yield collector


def split(reports):
    starts = [r for r in reports if r.query.get("qx_app") == "OstrelUpdaterStart"]
    finals = [r for r in reports if r.query.get("qx_app") == "OstrelUpdater"]
    assert len(starts) + len(finals) == len(reports), [r.request_line for r in reports]
    for report in reports:
        assert report.header("Host") == REPORT_HOST, report.header_lines
    return starts, finals


def test_success_hands_over_to_the_updater(sandbox, collector):
    result = sandbox.run("-tag=brand=SHIP")
    assert result.code == 0, result.describe()
    assert result.roles == ["setup", "updater"]
    assert result.args_of("setup") == "-install -extra brand=SHIP"
    assert result.args_of("updater") == '-trampoline -t "%s" -extra brand=SHIP' % (
        result.work_dir_win())
    starts, finals = split(collector.reports)
    assert len(starts) == 1 and not finals
    check_report(starts[0], True, 0)


def test_failing_setup_sends_both_reports(sandbox, collector):
    env = {"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061",
           "OSTREL_SAMPLE_SETUP_ERROR_INFO": "7:0x80070005:setup\\copy:"}
    result = sandbox.run("-tag=brand=FAIL", env=env)
    assert result.code == 0x80420061, result.describe()
    assert result.roles == ["setup"]
    starts, finals = split(collector.reports)
    assert len(starts) == 1 and len(finals) == 1
    check_report(starts[0], True, 0)
    check_report(finals[0], False, 0x80420061, "FAIL", einfo="7:0x80070005:setup\\copy:")
    assert starts[0].query["userid"] == finals[0].query["userid"]


def test_unknown_option_ends_with_87(sandbox, collector):
    result = sandbox.run("-tag=brand=OPT -bogus")
    assert result.code == harness.ERROR_INVALID_PARAMETER, result.describe()
    assert result.log == [] and result.work_dirs() == []
    starts, finals = split(collector.reports)
    assert not starts and len(finals) == 1
    check_report(finals[0], False, 87, "OPT")


def test_tag_read_from_its_signed_file(paths, sandbox, collector, signed_stub, certificate):  # noqa: F811
    stub = stamped_copy(paths, sandbox, signed_stub, certificate, "lang=de&brand=STMP", "tagged.exe")
    result = sandbox.run("", stub=stub, env={"OSTREL_SAMPLE_SETUP_EXIT": "-2"})
    assert result.code == 0xFFFFFFFE, result.describe()
    assert result.args_of("setup") == "-install -extra lang=de&brand=STMP"
    starts, finals = split(collector.reports)
    assert len(starts) == 1 and len(finals) == 1
    check_report(finals[0], False, 0xFFFFFFFE, "STMP")
