"""The error_info file left by the unpacked programs (or an earlier run) in
the common application-data folder: the stub picks it up at the end of every
run and deletes it, and leaves it alone when it cannot read it.

The file is machine-wide (one per Wine prefix, and Wine offers no
per-process redirection of the folder), and every stub run collects it, so
these tests use a Wine prefix of their own: a stub of another test running in
parallel could otherwise take the file away.

The tests see the file's presence, content and absence: the program that
writes it waits a moment after writing, while the test reads what it wrote;
the file is gone after the run, and only the stub deletes it. The text the
stub read reaches the final report, which test_reports.py checks.
"""

import os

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


# The program that writes error_info waits this long before it exits, so
# that the test sees the file it wrote before the stub collects it.
WRITER_SLEEP_MS = "2000"


def utf16(text):
    return text.encode("utf-16-le")


# (stub arguments, sample-program environment, expected outcome, the bytes
#  the sample program writes)
WRITTEN_CASES = {
    "setup writes text, success": (
        "-tag=brand=E2E", {"OSTREL_SAMPLE_SETUP_ERROR_INFO": "11:0x80004005:setup\\main:"}, 0,
        utf16("11:0x80004005:setup\\main:")),
    "setup writes 0 bytes": ("", {"OSTREL_SAMPLE_SETUP_ERROR_INFO_BYTES": "0"}, 0, b""),
    "setup writes 7 bytes": ("", {"OSTREL_SAMPLE_SETUP_ERROR_INFO_BYTES": "7"}, 0, b"abcdefg"),
    "updater writes text": ("", {"OSTREL_SAMPLE_UPDATER_ERROR_INFO": "updater trace"}, 0,
                            utf16("updater trace")),
    "setup writes text and fails": (
        "", {"OSTREL_SAMPLE_SETUP_ERROR_INFO": "failed", "OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"},
        0x80420061, utf16("failed")),
    "-au run": ("-au", {"OSTREL_SAMPLE_SETUP_ERROR_INFO": "silent"}, 0, utf16("silent")),
}


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


@pytest.mark.parametrize("case", list(WRITTEN_CASES))
def test_error_info_written_by_a_program_is_collected_and_deleted(paths, sandbox, error_info,
                                                                  case):
    args, env, outcome, written = WRITTEN_CASES[case]
    env = dict(env)
    writer = "UPDATER" if "OSTREL_SAMPLE_UPDATER_ERROR_INFO" in env else "SETUP"
    env["OSTREL_SAMPLE_%s_SLEEP_MS" % writer] = WRITER_SLEEP_MS
    seen = []

    def written_yet():
        # The file as the program wrote it, seen while the program waits.
        if read_or_none(error_info) == written:
            seen.append(written)
            return True
        return run.done()

    run = sandbox.run(args, env=env, background=True)
    try:
        harness.wait_until(written_yet, harness.RUN_TIMEOUT_MS / 1000, interval=0.05)
    finally:
        result = run.finish()
    assert seen, "error_info never held %r during the run" % written
    assert result.code == outcome, result.describe()
    # Only the stub deletes it, after reading it.
    assert not os.path.exists(error_info)


def test_error_info_left_by_an_earlier_run_is_collected_and_deleted(paths, sandbox, error_info):
    write_before_run(error_info, utf16("earlier"))
    result = sandbox.run("-bogus")
    assert result.code == harness.ERROR_INVALID_PARAMETER, result.describe()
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
    with harness.held_open(paths, error_info):
        result = sandbox.run("")
        assert result.code == 0, result.describe()
        # The stub could not read it (sharing violation): it stays as it was.
        with open(error_info, "rb") as f:
            assert f.read() == content
    # Once released, the next run picks it up.
    result = sandbox.run("")
    assert result.code == 0, result.describe()
    assert not os.path.exists(error_info)
