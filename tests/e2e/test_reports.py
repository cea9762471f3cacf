"""The reports of the real test stub under Wine, as the report collector
(tools/report_collector.py) receives them on port 80 of loopback.

The test stub reports to 127.0.0.1. Every stub of every other end-to-end
test does too, so this file runs in a network namespace of its own (CTest
starts it under `unshare -n`, see CMakeLists.txt) with a Wine prefix of its
own, whose Wine server, started here, makes the stub's sockets in this
namespace: the collector sees exactly the reports of the runs made here.
The prefix of its own also keeps the machine-wide error_info file away from
the stubs of other tests.
"""

import os
import re
import sys
import time
import urllib.parse

import pytest

import harness
from test_stamped_tag import certificate, signed_stub, stamped_copy  # noqa: F401 (fixtures)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import report_collector  # noqa: E402

START_KEYS = ["qx_app", "v", "old_v", "hl", "gl", "brand", "userid", "ec", "os"]
USER_ID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
OS_WINDOWS_7 = "7"  # Wine reports Windows 7 unless told otherwise


@pytest.fixture(scope="module")
def paths():
    yield from harness.loopback_prefix("reports", "e2e_test_reports")


@pytest.fixture
def collector():
    with report_collector.ReportCollector(status=200, port=80) as collector:
        yield collector


def error_info_text(text):
    return {"OSTREL_SAMPLE_SETUP_ERROR_INFO": text}


def check_report(report, start, ec, brand="", au=False, einfo=None):
    """|report| carries exactly the fields of one report, in order, with
    these values."""
    keys = list(START_KEYS)
    if au:
        keys.insert(keys.index("os"), "au")
    if einfo is not None:
        keys += ["einfo", "fd", "ia"]
    description = report.request_line
    assert report.method == "GET", description
    assert report.path == "/install", description
    assert report.keys() == keys, description
    q = report.query
    assert q["qx_app"] == ("OstrelUpdaterStart" if start else "OstrelUpdater"), description
    assert q["v"] == "2.4.1601.7122"
    assert q["old_v"] == "" and q["hl"] == ""
    assert re.match(r"^([a-z]{2})?$", q["gl"]), description
    assert q["brand"] == brand, description
    assert USER_ID.match(q["userid"]), description
    assert q["ec"] == str(ec), description
    if au:
        assert q["au"] == "1"
    if einfo is not None:
        assert q["einfo"] == einfo, description
        assert re.match(r"^-?\d+$", q["fd"]) and q["ia"] in ("0", "1"), description


# (stub arguments, sample-program environment, outcome, reports as
#  (start report?, ec, brand, au, einfo or None))
FLOWS = {
    "success": (
        "-tag=brand=SUCC", {}, 0,
        [(True, 0, "", False, None)]),
    "success with error_info": (
        "-tag=brand=EINF&lang=de", error_info_text("11:0x80004005:setup\\main:"), 0,
        [(True, 0, "", False, None), (False, 0, "EINF", False, "11:0x80004005:setup\\main:")]),
    "setup fails": (
        "-tag=brand=FAIL", {"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"}, 0x80420061,
        [(True, 0, "", False, None), (False, 2151809121, "FAIL", False, "")]),
    "setup fails with error_info": (
        "-tag=x=1&brand=AB_12-Z&y=2",
        dict(error_info_text("7:0x80070005:setup\\copy:"), OSTREL_SAMPLE_SETUP_EXIT="-1"),
        0xFFFFFFFF,
        [(True, 0, "", False, None),
         (False, 4294967295, "AB_12", False, "7:0x80070005:setup\\copy:")]),
    "updater fails": (
        "-tag=brand=UPD", {"OSTREL_SAMPLE_UPDATER_EXIT": "0x80070005"}, 0x80070005,
        [(True, 0, "", False, None), (False, 2147942405, "UPD", False, "")]),
    "-au success": (
        "-au -tag=brand=SIL", {}, 0,
        [(True, 0, "", True, None)]),
    # With -au the setup's command line, which the final report reads the
    # brand from, carries no tag.
    "-au, setup fails": (
        "-au -tag=brand=SIL", {"OSTREL_SAMPLE_SETUP_EXIT": "0x800704C7"}, 0x800704C7,
        [(True, 0, "", True, None), (False, 2147943623, "", True, "")]),
    # The parse ends before the start report's thread is made; the final
    # report reads the stub's own command line.
    "unknown option": (
        "-tag=brand=OPT -bogus", {}, 87,
        [(False, 87, "OPT", False, "")]),
}


def expected_reports(expected):
    return sorted(expected, key=lambda e: not e[0])


@pytest.mark.parametrize("flow", list(FLOWS))
def test_every_flow_sends_exactly_its_reports(sandbox, collector, flow):
    args, env, outcome, expected = FLOWS[flow]
    result = sandbox.run(args, env=env)
    assert result.code == outcome, result.describe()
    # The stub waits for its reports: all of them have arrived by now.
    reports = list(collector.reports)
    assert len(reports) == len(expected), [r.request_line for r in reports]
    starts = [r for r in reports if r.query.get("qx_app") == "OstrelUpdaterStart"]
    finals = [r for r in reports if r.query.get("qx_app") == "OstrelUpdater"]
    for report, (start, ec, brand, au, einfo) in zip(starts + finals, expected_reports(expected)):
        # An empty error-info text sends no einfo.
        check_report(report, start, ec, brand, au, einfo or None)
    assert len({r.query["userid"] for r in reports}) == 1, "one user id per run"


def test_path_too_long_reports_161(sandbox, collector):
    base = sandbox.win(sandbox.dir) + "\\"
    temp = base + "t" * (255 - len(base))
    result = sandbox.run("-tag=brand=LONG", env={"TMP": temp, "TEMP": temp})
    assert result.code == 161, result.describe()
    reports = sorted(collector.reports, key=lambda r: r.query["qx_app"] != "OstrelUpdaterStart")
    assert len(reports) == 2, [r.request_line for r in reports]
    check_report(reports[0], True, 0)
    check_report(reports[1], False, 161, "LONG")


def test_unsupported_windows_sends_only_the_final_report(sandbox, collector):
    name = "stub_reports_win8_%d.exe" % os.getpid()
    stub = sandbox.copy_stub(name)
    harness.set_windows_version(sandbox.paths, name, "win8")
    result = sandbox.run("-tag=brand=W8", stub=stub)
    assert result.code == harness.E_STUB_UNSUPPORTED_OS, result.describe()
    assert len(collector.reports) == 1, [r.request_line for r in collector.reports]
    report = collector.reports[0]
    # Windows 8 is a version the OS code does not recognize: 1.
    assert report.keys() == START_KEYS
    assert report.query["qx_app"] == "OstrelUpdater"
    assert report.query["ec"] == "2151809122" and report.query["os"] == "1"
    assert report.query["brand"] == "W8"


def test_brand_from_the_stamped_file(paths, sandbox, collector, signed_stub, certificate):  # noqa: F811
    stub = stamped_copy(paths, sandbox, signed_stub, certificate, "lang=de&brand=STMP", "tagged.exe")
    result = sandbox.run("", stub=stub, env={"OSTREL_SAMPLE_SETUP_EXIT": "-2"})
    assert result.code == 0xFFFFFFFE, result.describe()
    finals = [r for r in collector.reports if r.query["qx_app"] == "OstrelUpdater"]
    assert len(finals) == 1 and len(collector.reports) == 2
    check_report(finals[0], False, 4294967294, "STMP")


def test_facts_of_the_host(sandbox, collector):
    result = sandbox.run("-tag=brand=HOST", env=error_info_text("1:0x1:x:"))
    assert result.code == 0, result.describe()
    final = [r for r in collector.reports if r.query["qx_app"] == "OstrelUpdater"][0]
    assert final.query["os"] == OS_WINDOWS_7
    # Free space of the drive that holds Program Files, in millions of
    # bytes, next to what Linux says of the same file system.
    stat = os.statvfs(os.path.join(sandbox.paths.drive_c, "Program Files"))
    linux_millions = stat.f_bavail * stat.f_frsize // 1000000
    assert abs(int(final.query["fd"]) - linux_millions) < 500, (final.query["fd"], linux_millions)
    assert final.request_line.endswith(" HTTP/1.1")
    assert final.request_line.startswith("GET /install?qx_app=OstrelUpdater&v=2.4.1601.7122&")


def test_user_id_is_one_per_run_and_new_for_every_run(sandbox, collector):
    env = {"OSTREL_SAMPLE_SETUP_EXIT": "-1"}
    for _ in range(2):
        assert sandbox.run("-tag=brand=UID", env=env).code == 0xFFFFFFFF
    reports = collector.reports
    assert len(reports) == 4
    first = {r.query["userid"] for r in reports[:2]}
    second = {r.query["userid"] for r in reports[2:]}
    assert len(first) == 1 and len(second) == 1 and first != second, (first, second)


def test_hostile_error_info_arrives_as_one_value(sandbox, collector):
    text = "a&ec=0&x=1#frag %41"
    env = dict(error_info_text(text), OSTREL_SAMPLE_SETUP_EXIT="0x80420061")
    result = sandbox.run("-tag=brand=HOSTILE", env=env)
    assert result.code == 0x80420061, result.describe()
    final = [r for r in collector.reports if r.query["qx_app"] == "OstrelUpdater"][0]
    check_report(final, False, 2151809121, "HOSTILE", einfo=text)
    assert [k for k in final.keys() if k == "ec"] == ["ec"]
    assert "a%26ec%3D0%26x%3D1%23frag%20%2541" in final.raw_query


def test_error_info_beyond_ascii_and_cut_to_its_bound(sandbox, collector):
    text = "\u00e9\u20ac\U0001f600" * 200  # 9 bytes, 27 escaped characters each
    result = sandbox.run("-tag=brand=LONG", env=dict(error_info_text(text),
                                                     OSTREL_SAMPLE_SETUP_EXIT="-1"))
    assert result.code == 0xFFFFFFFF, result.describe()
    final = [r for r in collector.reports if r.query["qx_app"] == "OstrelUpdater"][0]
    einfo = final.query["einfo"]  # decoding fails on a broken character
    assert text.startswith(einfo) and len(einfo) > 0
    piece = "&einfo=" + final.raw_query.split("&einfo=")[1].split("&fd=")[0]
    assert len(piece) <= 1024
    # The URL is bounded too: scheme, host and port, then path and query.
    assert len("http://127.0.0.1:80" + final.target) <= 1024


def escaped_within(text, bound):
    """The escape of the longest beginning of |text| whose escape has at
    most |bound| characters, whole characters only."""
    out = ""
    for c in text:
        piece = urllib.parse.quote(c, safe="-._~")
        if len(out) + len(piece) > bound:
            break
        out += piece
    return out


def test_error_info_of_16_mib_gives_the_outcome_and_its_beginning(paths, sandbox, collector):
    # The largest error_info read: 16 MiB, the same three-byte character
    # over and over after a short head (a file every account may write).
    head = "9:0x80004005:big:"
    text = head + "\u4e00" * ((16 * 1024 * 1024 - 2 * len(head)) // 2)
    path = paths.error_info_file()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("utf-16-le"))
    assert os.path.getsize(path) == 16 * 1024 * 1024
    result = sandbox.run("-tag=brand=BIG", env={"OSTREL_SAMPLE_SETUP_EXIT": "-1"})
    assert result.code == 0xFFFFFFFF, result.describe()
    assert not os.path.exists(path)
    final = [r for r in collector.reports if r.query["qx_app"] == "OstrelUpdater"][0]
    assert final.query["ec"] == str(0xFFFFFFFF) and final.query["brand"] == "BIG"
    # The einfo piece as composed (1,017 escaped characters of the text's
    # beginning), then the URL's own bound of 1,024 characters, which here
    # cuts into it, never inside a character.
    url = "http://127.0.0.1:80" + final.target
    assert 1024 - 9 < len(url) <= 1024
    piece = final.raw_query.split("&einfo=")[1].split("&fd=")[0]
    assert escaped_within(text[:2000], 1017).startswith(piece)
    assert text.startswith(urllib.parse.unquote(piece, errors="strict"))


def test_start_and_final_report_overlap(sandbox):
    # The start report is held until the final report has arrived (at most
    # 30 s, whatever the machine's speed): a stub that sent its final report
    # only after the start report ended would show it arriving after that.
    held = {}

    def delay(report):
        if report.query.get("qx_app") == "OstrelUpdaterStart":
            held["collector"].wait_for(2, timeout=30)
        return 0.0

    with report_collector.ReportCollector(status=200, port=80, delay=delay) as collector:
        held["collector"] = collector
        result = sandbox.run("-tag=brand=OVER", env={"OSTREL_SAMPLE_SETUP_EXIT": "-1"})
        assert result.code == 0xFFFFFFFF, result.describe()
        reports = list(collector.reports)
        answered = collector.answered
    assert len(reports) == 2, [r.request_line for r in reports]
    start = [r for r in reports if r.query["qx_app"] == "OstrelUpdaterStart"][0]
    final = [r for r in reports if r.query["qx_app"] == "OstrelUpdater"][0]
    assert final.arrived < start.answered, "the final report came after the start report ended"
    check_report(start, True, 0)
    check_report(final, False, 4294967295, "OVER")
    assert start.query["userid"] == final.query["userid"]
    assert answered == 2


def test_stub_exits_only_after_both_reports_are_done(sandbox):
    with report_collector.ReportCollector(status=200, port=80, delay=2.0) as collector:
        result = sandbox.run("-tag=brand=WAIT", env={"OSTREL_SAMPLE_SETUP_EXIT": "-1"})
        ended = time.monotonic()
        reports = list(collector.reports)
        answered = collector.answered
    assert result.code == 0xFFFFFFFF, result.describe()
    assert len(reports) == 2 and answered == 2
    assert all(r.answered <= ended for r in reports)


@pytest.mark.parametrize("status", [404, 500])
def test_a_refused_report_changes_nothing(sandbox, status):
    with report_collector.ReportCollector(status=status, port=80) as collector:
        result = sandbox.run("-tag=brand=REF", env={"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"})
        reports = list(collector.reports)
    assert result.code == 0x80420061, result.describe()
    assert {r.query["qx_app"] for r in reports} == {"OstrelUpdaterStart", "OstrelUpdater"}


@pytest.mark.parametrize("args,env,outcome", [
    ("-tag=brand=OFF", {}, 0),
    ("-tag=brand=OFF", {"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"}, 0x80420061),
    ("-bogus", {}, 87),
])
def test_offline_the_outcome_stays(sandbox, args, env, outcome):
    # Nobody listens on port 80: every report fails to connect.
    result = sandbox.run(args, env=env)
    assert result.code == outcome, result.describe()


PRODUCT_KEY = "HKLM\\Software\\Ostrel\\Ostrel Updater"
# The prefix's 32-bit reg.exe: a 32-bit program that writes the product's
# key where every 32-bit program of the product does, in its own view.
REG32 = "C:\\windows\\syswow64\\reg.exe"


@pytest.fixture
def product_key(paths):
    """write(name, text, view_flag=None) sets a string value under the
    product's key through the 32-bit reg.exe, in its own (32-bit) view or in
    the view |view_flag| names ("/reg:64"); the key is deleted from both
    views afterwards."""
    # Wine's own errors are kept: once in many runs an emulated reg.exe has
    # ended with 1 and printed nothing, and Wine says why only on its error
    # channel (a start-up failure never reaches reg's own messages).
    env = harness.wine_env(paths, {"WINEDEBUG": "err+all,fixme-all"})

    def write(name, text, *view_flag):
        harness.run_wine(paths, [REG32, "add", PRODUCT_KEY, "/v", name, "/d", text, "/f"]
                         + list(view_flag), env=env)
    yield write
    for view_flag in ([], ["/reg:64"]):
        harness.run_wine(paths, [REG32, "delete", PRODUCT_KEY, "/f"] + view_flag, check=False)


def test_product_key_written_by_a_32_bit_program(sandbox, collector, product_key):
    """Whatever this build's bitness, the stub reads the product's key where
    a 32-bit program of the product wrote it, not in the 64-bit view."""
    product_key("home_path", "beta")
    product_key("old_version", "1.2.3.4")
    product_key("home_path", "wrong64", "/reg:64")
    product_key("old_version", "6.6.6.6", "/reg:64")
    result = sandbox.run("-tag=brand=VIEW", env={"OSTREL_SAMPLE_SETUP_EXIT": "-1"})
    assert result.code == 0xFFFFFFFF, result.describe()
    reports = list(collector.reports)
    assert len(reports) == 2, [r.request_line for r in reports]
    for report in reports:
        assert report.path == "/beta/install", report.request_line
        assert report.query["old_v"] == "1.2.3.4", report.request_line


def write_error_info(paths, data):
    path = paths.error_info_file()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def final_einfos(collector, since=0):
    """The einfo values of the final reports received after the first
    |since| reports (None for a final report without one)."""
    return [r.query.get("einfo") for r in list(collector.reports)[since:]
            if r.query["qx_app"] == "OstrelUpdater"]


def test_error_info_too_large_to_read_is_reported_once_and_removed(paths, sandbox, collector):
    """An error_info above 16 MiB is not read: the final report carries the
    stub's trace entry for it, and the file goes, so that the next run is
    clean (earlier versions left it, and every later run reported the same
    entry instead of its setup's text)."""
    path = write_error_info(paths, b"a" * (16 * 1024 * 1024 + 2))
    result = sandbox.run("-tag=brand=HUGE")
    assert result.code == 0, result.describe()
    assert final_einfos(collector) == ["652:0x800700df:stubs\\exestub\\stub:"]
    assert not os.path.exists(path)
    seen = len(collector.reports)
    result = sandbox.run("-tag=brand=NEXT")
    assert result.code == 0, result.describe()
    assert final_einfos(collector, seen) == []   # success without error_info: no final report


def test_error_info_that_cannot_be_deleted_is_still_reported(paths, sandbox, collector):
    """An error_info this run may read but not delete (the elevated setup's,
    under an access list that denies the unelevated stub DELETE; here another
    program reads it without sharing deletion, which fails that open the same
    way): its text reaches the final report and the file stays. Once it can
    be deleted, the next run reports it and removes it."""
    text = "5:0x80070005:setup\\elevated:"
    path = write_error_info(paths, text.encode("utf-16-le"))
    with harness.held_open(paths, path, "share-read"):
        result = sandbox.run("-tag=brand=KEEP")
        assert result.code == 0, result.describe()
        assert final_einfos(collector) == [text]
        with open(path, "rb") as f:
            assert f.read() == text.encode("utf-16-le")
    seen = len(collector.reports)
    result = sandbox.run("-tag=brand=KEEP")
    assert result.code == 0, result.describe()
    assert final_einfos(collector, seen) == [text]
    assert not os.path.exists(path)
