"""The stub's error box, drawn for real on a virtual X display (Xvfb).

For each language (Wine picks the resource language from LANG) the test
makes the stub fail, waits for the box, reads its texts through
dump_windows.exe (the box is a dialog: its message is the text of its Static
child, read back from the window with WM_GETTEXT), saves a screenshot to $OSTREL_ARTEFACTS/error_box_<name>.png,
closes the box with the Return key and checks the exit code. The expected
texts come from stubs/exestub/stub.rc; the English ones are also written out
here, so that a wrong text in stub.rc shows too.

Where no box may appear, the run must end by itself: the box is modal, so a
run that shows one cannot end until somebody closes it.

The file has a Wine prefix of its own: Wine's desktop takes its display
driver from the first program that makes it, and in the shared prefix that is
a program of another test without a display, which would make every box fail
at once.
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

import harness
import rc_strings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import xvfb  # noqa: E402

IDS_CAPTION = 7330
IDS_FAILURE = 7331
IDS_UNSUPPORTED_OS = 16635

# LANG -> the user's language id as Wine derives it from LANG.
LOCALES = {
    "en_US.UTF-8": 0x0409,
    "en_GB.UTF-8": 0x0809,
    "de_DE.UTF-8": 0x0407,
    "ja_JP.UTF-8": 0x0411,
    "zh_CN.UTF-8": 0x0804,
    "th_TH.UTF-8": 0x041E,
    "ru_RU.UTF-8": 0x0419,
}

# The English texts, written out: what the window must show, whatever
# stub.rc says (the other languages are checked against stub.rc).
LITERAL_FAILURE_TEXTS = {
    "en_US.UTF-8": ("The installation can't continue (error code = 0x%s).\n"
                    " You can go back to the web site and try again."),
    "en_GB.UTF-8": ("The installation can't continue (error code = 0x%s)."
                    " You can go back to the website and try again."),
}
LITERAL_CAPTION = "Ostrel Updater"
LITERAL_UNSUPPORTED_TEXT = "Ostrel Pack is not supported on this version of Windows."

WINDOW_TIMEOUT = 120   # seconds to wait for Wine to draw a box (first use of a display is slow)


@pytest.fixture(scope="module")
def display():
    """A private Xvfb display; Xvfb picks a free display number itself."""
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is missing: run scripts/install-deps")
    try:
        server, number = xvfb.start_xvfb()
    except RuntimeError as error:
        pytest.fail(str(error))
    yield number
    xvfb.stop_xvfb(server)


@pytest.fixture(scope="module")
def paths(display):
    """A Wine prefix of this file's own: every program in it, the first one
    included, has the display, so its desktop draws on Xvfb."""
    private = harness.start_private_prefix(harness.Paths(), "error_box", display)
    yield private
    harness.stop_private_prefix(private)


@pytest.fixture(scope="module")
def strings(paths):
    return rc_strings.read_string_tables(
        os.path.join(paths.source_dir, "stubs", "exestub", "stub.rc"))


def x_env(display):
    env = dict(os.environ)
    env["DISPLAY"] = display
    return env


def find_x_window(display, caption):
    result = subprocess.run(["xdotool", "search", "--name", "^%s$" % caption],
                            env=x_env(display), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return result.stdout.decode().split()


def dump_windows(paths, display, lang, caption, press_ok=False):
    """The stub's boxes as dump_windows.exe reports them."""
    args = [os.path.join(paths.test_bin, "dump_windows.exe")]
    if press_ok:
        args.append("--press-ok")
    result = harness.run_wine(paths, args + [caption], check=False, env=harness.wine_env(
        paths, display=display, extra={"LANG": lang, "LC_ALL": lang}))
    return [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()
            if line.strip()]


def screenshot(display, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    xwd = subprocess.Popen(["xwd", "-root", "-display", display], stdout=subprocess.PIPE)
    subprocess.run(["convert", "xwd:-", path], stdin=xwd.stdout, check=True)
    xwd.wait()
    assert xwd.returncode == 0


def box_message(window):
    """The message text of a message box: its non-empty Static child."""
    texts = [child["text"] for child in window["children"]
             if child["class"].lower() == "static" and child["text"]]
    assert len(texts) == 1, window
    return texts[0].replace("\r\n", "\n")


def close_box(paths, run, display, lang, caption):
    """Presses Return until the box goes; falls back to sending the OK
    command so that a lost key press cannot hang the test."""
    for _attempt in range(5):
        subprocess.run(["xdotool", "key", "Return"], env=x_env(display), check=False)
        if harness.wait_until(run.done, 10):
            return True
    dump_windows(paths, display, lang, caption, press_ok=True)
    harness.wait_until(run.done, 30)
    return False


def run_with_box(paths, sandbox, display, lang, caption, artefact, args="", stub=None, env=None):
    """Runs the stub until its box is up, records the box and closes it.
    Returns (RunResult, the box as dump_windows saw it)."""
    run = sandbox.run(args, stub=stub, env=env, display=display, lang=lang, background=True)
    try:
        found = harness.wait_until(lambda: find_x_window(display, caption) or run.done(),
                                   WINDOW_TIMEOUT)
        assert found and not run.done(), "no box appeared: %s" % run.finish().describe()
        boxes = harness.wait_until(lambda: dump_windows(paths, display, lang, caption),
                                   WINDOW_TIMEOUT)
        assert len(boxes) == 1, boxes
        screenshot(display, os.path.join(paths.artefacts, artefact))
        closed_by_key = close_box(paths, run, display, lang, caption)
        result = run.finish(timeout=60)
    finally:
        if not run.done():
            run.process.kill()
    assert closed_by_key, "the Return key did not close the box"
    return result, boxes[0]


@pytest.mark.parametrize("lang", list(LOCALES))
def test_failure_box_in_the_users_language(paths, sandbox, display, strings, lang):
    langid = LOCALES[lang]
    caption = rc_strings.lookup(strings, langid, IDS_CAPTION)
    expected = rc_strings.format_code(rc_strings.lookup(strings, langid, IDS_FAILURE),
                                      harness.ERROR_INVALID_PARAMETER)
    result, box = run_with_box(paths, sandbox, display, lang, caption,
                               "error_box_%s.png" % lang.split(".")[0], args="-bogus")
    assert box["title"] == caption
    assert box_message(box) == expected
    assert "0x57" in box_message(box)
    if lang in LITERAL_FAILURE_TEXTS:
        assert box["title"] == LITERAL_CAPTION
        assert box_message(box) == LITERAL_FAILURE_TEXTS[lang] % "57"
    assert result.code == harness.ERROR_INVALID_PARAMETER, result.describe()


def test_failure_box_shows_a_failing_updaters_code(paths, sandbox, display, strings):
    lang = "en_US.UTF-8"
    caption = rc_strings.lookup(strings, LOCALES[lang], IDS_CAPTION)
    result, box = run_with_box(paths, sandbox, display, lang, caption,
                               "error_box_updater_failed.png",
                               env={"OSTREL_SAMPLE_UPDATER_EXIT": "0x80070005"})
    assert box_message(box) == rc_strings.format_code(
        rc_strings.lookup(strings, LOCALES[lang], IDS_FAILURE), 0x80070005)
    assert box_message(box) == LITERAL_FAILURE_TEXTS[lang] % "80070005"
    assert result.code == 0x80070005, result.describe()
    assert result.roles == ["setup", "updater"]
    assert result.work_dirs() == []


@pytest.mark.parametrize("lang", ["en_US.UTF-8", "de_DE.UTF-8"])
def test_unsupported_version_box(paths, sandbox, display, strings, lang):
    langid = LOCALES[lang]
    name = "stub_box_win2k_%s_%d.exe" % (lang.split(".")[0], os.getpid())
    stub = sandbox.copy_stub(name)
    harness.set_windows_version(paths, name, "win2k")
    caption = rc_strings.lookup(strings, langid, IDS_CAPTION)
    result, box = run_with_box(paths, sandbox, display, lang, caption,
                               "error_box_unsupported_%s.png" % lang.split(".")[0], stub=stub)
    assert box["title"] == caption
    assert box_message(box) == rc_strings.lookup(strings, langid, IDS_UNSUPPORTED_OS)
    if lang == "en_US.UTF-8":
        assert box["title"] == LITERAL_CAPTION
        assert box_message(box) == LITERAL_UNSUPPORTED_TEXT
    assert result.code == harness.E_STUB_UNSUPPORTED_OS, result.describe()
    assert result.log == []


# (stub arguments, sample environment, expected outcome): failures that must
# not show the box.
NO_BOX_CASES = [
    ("", {"OSTREL_SAMPLE_SETUP_EXIT": "0x80420061"}, 0x80420061),
    ("-hidden -bogus", {}, harness.ERROR_INVALID_PARAMETER),
    ("-au -bogus", {}, harness.ERROR_INVALID_PARAMETER),
    ("-au", {"OSTREL_SAMPLE_SETUP_EXIT": "0x800704C7"}, 0x800704C7),
    ("-hidden", {"OSTREL_SAMPLE_UPDATER_EXIT": "0x80070005"}, 0x80070005),
    # "-au" or "-hidden" after the option that ends the parse: a service's
    # run must never wait on a box that nobody can close.
    ("-bogus -au -hidden", {}, harness.ERROR_INVALID_PARAMETER),
    ("-bogus -hidden", {}, harness.ERROR_INVALID_PARAMETER),
]


def run_expecting_no_box(paths, sandbox, display, strings, args, **run_args):
    """Runs the stub and fails when its box appears before it ends (the box
    is closed so the run can end); returns the finished run."""
    lang = "en_US.UTF-8"
    caption = rc_strings.lookup(strings, LOCALES[lang], IDS_CAPTION)
    run = sandbox.run(args, display=display, lang=lang, background=True, **run_args)
    try:
        shown = harness.wait_until(lambda: run.done() or find_x_window(display, caption),
                                   harness.RUN_TIMEOUT_MS / 1000)
        if not shown:
            run.record_stall("the run neither ended nor showed a box")
            run.process.wait()
            raise AssertionError("the run neither ended nor showed a box (recorded above)")
        assert run.done(), "a box appeared (%r)" % shown
    finally:
        if not run.done():
            close_box(paths, run, display, lang, caption)
    return run.finish()


@pytest.mark.parametrize("args,env,outcome", NO_BOX_CASES,
                         ids=["%r %r" % case[:2] for case in NO_BOX_CASES])
def test_no_box(paths, sandbox, display, strings, args, env, outcome):
    result = run_expecting_no_box(paths, sandbox, display, strings, args, env=env)
    assert result.code == outcome, result.describe()


@pytest.mark.parametrize("args", ["-au -hidden", "-hidden"])
def test_no_unsupported_version_box_in_silent_runs(paths, sandbox, display, strings, args):
    """The version check comes before the options take effect, yet "-au" or
    "-hidden" anywhere keeps its box away too; the outcome stays."""
    name = "stub_silent_win8_%d_%d.exe" % (len(args), os.getpid())
    stub = sandbox.copy_stub(name)
    harness.set_windows_version(paths, name, "win8")
    result = run_expecting_no_box(paths, sandbox, display, strings, args, stub=stub)
    assert result.code == harness.E_STUB_UNSUPPORTED_OS, result.describe()
    assert result.log == []
