"""The error_info file left by the unpacked programs (or an earlier run) in
the common application-data folder: the stub picks it up at the end of every
run and deletes it, and leaves it alone when it cannot read it.

The file is machine-wide (one per Wine prefix, and Wine offers no
per-process redirection of the folder), and every stub run collects it, so
these tests use a Wine prefix of their own: a stub of another test running in
parallel could otherwise take the file away.

Not observable here until reports are sent: the text the stub read (it goes
into the final report, or makes a success send one at all), and the trace
entry "652:0x80070020:stubs\\exestub\\stub:" for a file it could not read.
The tests see only the file's presence, content and absence.
"""

import os
import subprocess

import pytest

import harness


@pytest.fixture(scope="module")
def paths():
    private = harness.start_private_prefix(harness.Paths(), "error_info")
    yield private
    harness.stop_private_prefix(private)


@pytest.fixture
def error_info(paths):
    path = paths.error_info_file()
    if os.path.exists(path):
        os.unlink(path)
    return path


def write_before_run(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# (stub arguments, sample-program environment, file written before the run
#  or None, expected outcome)
CASES = {
    "setup writes text, success": (
        "-tag=brand=E2E", {"OSTREL_SAMPLE_SETUP_ERROR_INFO": "11:0x80004005:setup\\main:"},
        None, 0),
    "setup writes 0 bytes": ("", {"OSTREL_SAMPLE_SETUP_ERROR_INFO_BYTES": "0"}, None, 0),
    "setup writes 7 bytes": ("", {"OSTREL_SAMPLE_SETUP_ERROR_INFO_BYTES": "7"}, None, 0),
    "updater writes text": ("", {"OSTREL_SAMPLE_UPDATER_ERROR_INFO": "updater trace"}, None, 0),
    "setup writes text and fails": (
        "", {"OSTREL_SAMPLE_SETUP_ERROR_INFO": "failed", "OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"},
        None, 0x80420061),
    "-au run": ("-au", {"OSTREL_SAMPLE_SETUP_ERROR_INFO": "silent"}, None, 0),
    "left by an earlier run, bad option": (
        "-bogus", {}, "earlier".encode("utf-16-le"), harness.ERROR_INVALID_PARAMETER),
}


@pytest.mark.parametrize("case", list(CASES))
def test_error_info_is_collected_and_deleted(paths, sandbox, error_info, case):
    args, env, before, outcome = CASES[case]
    if before is not None:
        write_before_run(error_info, before)
    result = sandbox.run(args, env=env)
    assert result.code == outcome, result.describe()
    if before is None:
        # The sample program did write it.
        assert os.path.isdir(os.path.dirname(error_info))
    assert not os.path.exists(error_info)


def test_error_info_is_collected_on_the_unsupported_version_path(paths, sandbox, error_info):
    name = "stub_error_info_win2k_%d.exe" % os.getpid()
    stub = sandbox.copy_stub(name)
    harness.set_windows_version(paths, name, "win2k")
    write_before_run(error_info, "earlier".encode("utf-16-le"))
    result = sandbox.run("", stub=stub)
    assert result.code == harness.E_STUB_UNSUPPORTED_OS, result.describe()
    assert not os.path.exists(error_info)


def test_no_error_info_file_leaves_the_shared_folder(paths, sandbox, error_info):
    result = sandbox.run("")
    assert result.code == 0, result.describe()
    assert os.path.isdir(os.path.dirname(error_info))
    assert not os.path.exists(error_info)


def test_error_info_held_open_by_another_process_stays(paths, sandbox, error_info):
    content = "held by another process".encode("utf-16-le")
    write_before_run(error_info, content)
    holder = subprocess.Popen(
        [paths.wine, os.path.join(paths.test_bin, "hold_open.exe"), harness.win_path(paths,
                                                                                      error_info)],
        env=harness.wine_env(paths), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        line = holder.stdout.readline().decode(errors="replace").strip()
        assert line == "held", line
        result = sandbox.run("")
        assert result.code == 0, result.describe()
        # The stub could not read it (sharing violation): it stays as it was.
        with open(error_info, "rb") as f:
            assert f.read() == content
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)
    # Once released, the next run picks it up.
    result = sandbox.run("")
    assert result.code == 0, result.describe()
    assert not os.path.exists(error_info)
