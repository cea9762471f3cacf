"""Libraries planted beside the stub are never loaded into it.

The stub runs from a downloads folder, or from C:\\Windows\\Temp when a
deployment tool starts it as LocalSystem: anyone may leave a DLL there.
Windows searches the program's own folder first for every library that is
not a known system library, both for the program's imports (before its first
line runs) and for libraries loaded by bare name, so a file planted under
such a name runs inside the stub. Wine loads its own copy by default; with
the override "name=n,b" it takes a native file first, from the program's
folder, as Windows does: each test plants the marker library
(tests/support/planted_marker) under every name the stub, or a library it
loads, may look for, sets that override for all of them, and checks that no
marker was left behind and that the run did exactly what a clean run does.

The reports go to a collector on port 80, so this file runs in a network
namespace of its own with a Wine prefix of its own (see CMakeLists.txt).
"""

import glob
import os
import re
import shutil
import sys

import pytest

import harness

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import report_collector  # noqa: E402

# The libraries the stub loads at run time, theirs in turn (WinHTTP's
# delayed imports among them), and others a program of this kind is known to
# have loaded by bare name. The known system libraries (kernel32, user32,
# gdi32, shell32, ...) are left out: Windows never looks for them in the
# program's folder. So is version.dll: Wine's own user32 imports it, so Wine
# takes it from the program's folder before any line of the program runs;
# Windows' user32 does not, and XP counts it among its known libraries.
PLANTED_NAMES = [
    "iphlpapi", "wtsapi32", "psapi", "winhttp", "winhttp5", "crypt32", "secur32", "sspicli",
    "ws2_32", "mswsock", "dnsapi", "nsi", "winnsi", "dhcpcsvc", "userenv", "netapi32",
    "winsta", "uxtheme", "dwmapi", "cryptbase", "profapi", "winmm",
]
STUB_NAME = "OstrelUpdaterInstaller.exe"


@pytest.fixture(scope="module")
def paths():
    yield from harness.loopback_prefix("planted", "e2e_test_planted_libraries")


def overrides():
    """The Linux environment that makes Wine prefer a native file of every
    planted name, found first in the program's folder. Wine reads it when a
    process starts, from Linux's environment only (an assignment in the
    Windows environment of a parent is not seen): it applies to
    run_and_report and everything it starts."""
    return {"WINEDLLOVERRIDES": "mscoree,mshtml=;%s=n,b" % ",".join(PLANTED_NAMES)}


def plant(paths, folder):
    """The marker library under every planted name in |folder|."""
    marker = os.path.join(paths.test_bin, "planted_marker.dll")
    for name in PLANTED_NAMES:
        shutil.copyfile(marker, os.path.join(folder, name + ".dll"))


def markers(folder):
    """{library: programs that loaded it} for every marker left in |folder|."""
    found = {}
    for path in glob.glob(os.path.join(folder, "*.loaded")):
        with open(path, "rb") as f:
            found[os.path.basename(path)] = f.read().decode("utf-16-le", errors="replace")
    return found


def planted_stub(sandbox):
    folder = os.path.join(sandbox.dir, "downloads")
    os.makedirs(folder)
    stub = os.path.join(folder, STUB_NAME)
    shutil.copyfile(sandbox.paths.stub, stub)
    plant(sandbox.paths, folder)
    return folder, stub


def what_it_did(result, reports):
    """What a run did that a planted file must not change: its outcome, the
    programs it started with their arguments (paths left out), and every
    report field but the per-run user id and the free disk space."""
    started = [(entry["role"], re.sub(r'"[^"]*"', '"PATH"', entry["args"]))
               for entry in result.log]
    sent = sorted([(key, value) for key, value in report.fields if key not in ("userid", "fd")]
                  for report in reports)
    return result.code, started, sent


# (stub arguments, sample-program environment, collector answering or None:
#  nobody listens, so the stub also asks the interface table whether the
#  machine is online)
FLOWS = {
    "success": ("-tag=brand=PLNT", {}, 200),
    "setup fails with error_info": (
        "-tag=brand=PLNT", {"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061",
                            "OSTREL_SAMPLE_SETUP_ERROR_INFO": "3:0x80004005:planted:"}, 200),
    "offline": ("-tag=brand=PLNT", {"OSTREL_SAMPLE_SETUP_EXIT": "-1"}, None),
}


def run_flow(sandbox, stub, args, env, status, wine_settings=None):
    if status is None:
        return sandbox.run(args, stub=stub, env=env, wine_settings=wine_settings), []
    with report_collector.ReportCollector(status=status, port=80) as collector:
        result = sandbox.run(args, stub=stub, env=env, wine_settings=wine_settings)
        return result, list(collector.reports)


@pytest.mark.parametrize("flow", list(FLOWS))
def test_planted_libraries_are_not_loaded_and_change_nothing(sandbox, flow):
    args, env, status = FLOWS[flow]
    folder, stub = planted_stub(sandbox)
    clean, clean_reports = run_flow(sandbox, None, args, env, status)
    planted, planted_reports = run_flow(sandbox, stub, args, env, status, overrides())
    assert markers(folder) == {}, "planted libraries were loaded"
    assert what_it_did(planted, planted_reports) == what_it_did(clean, clean_reports), (
        planted.describe(), clean.describe())
    if status is not None:
        assert planted_reports, "no report arrived"


def test_libraries_loaded_at_run_time_come_from_the_system_folder(sandbox):
    """The product's own calls that load psapi, wtsapi32, iphlpapi and WinHTTP
    (the explorer search, sessions, the interface table, the transport),
    made from the planted folder by a test program built from the same code:
    each library is loaded, none from the program's folder, and no marker
    is left. The stub itself makes some of them only as LocalSystem."""
    folder = os.path.join(sandbox.dir, "downloads")
    os.makedirs(folder)
    probe = os.path.join(folder, "process_probe.exe")
    shutil.copyfile(os.path.join(sandbox.paths.test_bin, "process_probe.exe"), probe)
    plant(sandbox.paths, folder)
    out = os.path.join(folder, "modules.txt")
    command = [os.path.join(sandbox.paths.test_bin, "run_and_report.exe"), "--",
               '"%s" libraries "%s"' % (sandbox.win(probe), sandbox.win(out))]
    ran = harness.run_wine(sandbox.paths, command, check=False,
                           env=harness.wine_env(sandbox.paths, extra=overrides()))
    assert harness.parse_exit_code(ran.stdout.decode(errors="replace")) == 0, ran
    with open(out, encoding="utf-8") as f:
        modules = [line[len("module="):].strip() for line in f if line.startswith("module=")]
    assert markers(folder) == {}, "planted libraries were loaded"
    folder_win = sandbox.win(folder).lower() + "\\"
    assert [m for m in modules if m.lower().startswith(folder_win) and
            not m.lower().endswith(".exe")] == [], modules
    loaded = {m.lower().rsplit("\\", 1)[-1] for m in modules}
    for name in ("psapi.dll", "wtsapi32.dll", "iphlpapi.dll", "winhttp.dll"):
        assert name in loaded, modules
