"""Runs the real stub under Wine with the sample payload and tells what it did.

The stub is started through run_and_report.exe (a program of the test suite),
which prints the stub's full 32-bit exit code; a Linux shell would see only its
low 8 bits. Every run gets a temporary folder of its own inside the Wine
prefix: Wine builds a Windows program's TMP and TEMP from the registry, not
from Linux's environment, so the folder is handed down through
run_and_report's --env, which the stub inherits and which reaches the sample
setup and updater too (the stub starts them through the shell). The stub's
GetTempPathW then answers that folder (TMP first, then TEMP), so tests can run
in parallel and each finds its own "ois<hex>" work folder.

The sample setup and updater append one JSON line per start to the log named
by OSTREL_SAMPLE_LOG (role, arguments as received, working directory) and end
with the exit code the test sets (OSTREL_SAMPLE_SETUP_EXIT and
OSTREL_SAMPLE_UPDATER_EXIT); see sample/sample_program.cc.

Environment (set by CTest, see tests/CMakeLists.txt): OSTREL_STUB,
OSTREL_WINE, WINEPREFIX, OSTREL_TEST_BIN, OSTREL_ARTEFACTS, OSTREL_SOURCE_DIR,
OSTREL_BINARY_DIR.
"""

import contextlib
import copy
import itertools
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import stall_report  # noqa: E402

VERSION_FOLDER = "2.4.1601.7122"
SETUP_NAME = "OstrelUpdaterSetup.exe"
UPDATER_NAME = "OstrelUpdater.exe"

# Outcome codes the tests expect.
ERROR_INVALID_DATA = 13
ERROR_INVALID_PARAMETER = 87
E_STUB_UNSUPPORTED_OS = 0x80420062

# Safety net for a run that never ends (a box nobody closes): after this
# long the test records what is still alive of the run (stall_report.py), ends
# it and fails. run_and_report ends the stub itself RUN_KILL_MARGIN_MS later,
# the last resort should this process be gone.
RUN_TIMEOUT_MS = 300000
RUN_KILL_MARGIN_MS = 60000

_EXIT_LINE = re.compile(r"^exit code 0x([0-9A-F]{8}) \((-?\d+)\)\s*$", re.M)
_WORK_DIR_NAME = re.compile(r"^ois[0-9a-f]{16}$")
_counter = itertools.count(1)


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(
            "%s is not set: run the end-to-end tests through CTest "
            "(cd build/<dir> && ctest -R e2e_)" % name)
    return value


class Paths:
    """Where the build, the test programs and the Wine prefix are."""

    def __init__(self):
        self.stub = env_path("OSTREL_STUB")
        self.wine = env_path("OSTREL_WINE")
        self.prefix = env_path("WINEPREFIX")
        self.test_bin = env_path("OSTREL_TEST_BIN")
        self.artefacts = env_path("OSTREL_ARTEFACTS")
        self.source_dir = env_path("OSTREL_SOURCE_DIR")
        self.binary_dir = env_path("OSTREL_BINARY_DIR")
        self.sample_payload = os.path.join(self.binary_dir, "sample_payload")
        self.drive_c = os.path.join(self.prefix, "drive_c")
        # X display of every Wine program run in this prefix, or None.
        self.display = None

    def with_prefix(self, prefix, display=None):
        """The same paths for another Wine prefix."""
        other = copy.copy(self)
        other.prefix = prefix
        other.drive_c = os.path.join(prefix, "drive_c")
        other.display = display
        return other

    def error_info_file(self):
        """The error_info file in the prefix: Wine's common application-data
        folder is C:\\ProgramData."""
        return os.path.join(self.drive_c, "ProgramData", "Ostrel Updater", "error_info")


def win_path(paths, unix_path):
    """The Windows name of |unix_path|: C:\\... inside the prefix's drive_c,
    else Z:\\... (Wine maps Z: to the Linux root)."""
    unix_path = os.path.abspath(unix_path)
    drive_c = os.path.abspath(paths.drive_c)
    if unix_path == drive_c or unix_path.startswith(drive_c + os.sep):
        rest = os.path.relpath(unix_path, drive_c)
        return "C:\\" + ("" if rest == "." else rest.replace("/", "\\"))
    return "Z:" + unix_path.replace("/", "\\")


def quote_arg(path):
    return '"%s"' % path


def wine_env(paths, extra=None, display=None):
    """Linux environment for a Wine program: the CTest environment without a
    display unless one is given or the prefix has one (MessageBoxW then fails
    at once)."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env["WINEPREFIX"] = paths.prefix
    display = display or paths.display
    if display:
        env["DISPLAY"] = display
    if extra:
        env.update(extra)
    return env


def run_wine(paths, args, env=None, timeout=600, check=True, **kwargs):
    """Runs one Wine program (args[0] a Linux path or a builtin like "reg")."""
    result = subprocess.run([paths.wine] + list(args), env=env or wine_env(paths),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                            **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (
            " ".join(args), result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace")))
    return result


def set_windows_version(paths, exe_name, version):
    """Wine's per-program override: |exe_name| sees |version| (win2k, winxp,
    vista, win7, win8, ...) as the Windows version."""
    run_wine(paths, ["reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\" + exe_name,
                     "/v", "Version", "/d", version, "/f"])


def parse_exit_code(stdout):
    """The unsigned 32-bit exit code from run_and_report's output."""
    match = _EXIT_LINE.search(stdout)
    if not match:
        raise AssertionError("run_and_report printed no exit code:\n" + stdout)
    code = int(match.group(1), 16)
    signed = int(match.group(2))
    assert (signed & 0xFFFFFFFF) == code, stdout
    return code


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def tree(folder):
    """{relative path with "/": bytes} of every file below |folder|."""
    files = {}
    for root, _dirs, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, folder)] = f.read()
    return files


class RunResult:
    """What one stub run did."""

    def __init__(self, code, stdout, temp_dir, temp_win, log):
        self.code = code                  # unsigned 32-bit exit code
        self.stdout = stdout
        self.temp_dir = temp_dir          # the run's temporary folder (Linux path)
        self.temp_win = temp_win          # the same as the stub sees it, with "\" at the end
        self.log = log                    # one dict per program start, in order

    @property
    def roles(self):
        return [entry["role"] for entry in self.log]

    def args_of(self, role):
        """Arguments of the only start of |role| ("setup" or "updater")."""
        entries = [entry for entry in self.log if entry["role"] == role]
        assert len(entries) == 1, "expected one start of the %s, log: %r" % (role, self.log)
        return entries[0]["args"]

    def work_dirs(self):
        """Names of the "ois<hex>" folders in the temporary folder."""
        if not os.path.isdir(self.temp_dir):
            return []
        names = sorted(os.listdir(self.temp_dir))
        for name in names:
            assert _WORK_DIR_NAME.match(name), "unexpected entry %r in %s" % (name, self.temp_dir)
        return names

    def work_dir(self):
        """Linux path of the single work folder, which must exist."""
        names = self.work_dirs()
        assert len(names) == 1, "expected one work folder in %s, found %r" % (self.temp_dir, names)
        return os.path.join(self.temp_dir, names[0])

    def work_dir_win(self):
        """Windows path of the single work folder."""
        return self.temp_win + os.path.basename(self.work_dir())

    def describe(self):
        return "exit code 0x%08X, log %r, temp %r" % (self.code, self.log,
                                                        os.listdir(self.temp_dir))


class Sandbox:
    """A folder of one test inside the Wine prefix (C:\\e2e\\<name>), with a
    fresh temporary folder and log for each run."""

    def __init__(self, paths, name):
        self.paths = paths
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)[-60:]
        self.dir = os.path.join(paths.drive_c, "e2e", "%s-%d-%d" % (safe, os.getpid(),
                                                                     next(_counter)))
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        self._runs = itertools.count(1)

    def win(self, unix_path):
        return win_path(self.paths, unix_path)

    def copy_stub(self, name, source=None):
        """A copy of the stub (or of |source|) named |name| in the sandbox."""
        target = os.path.join(self.dir, name)
        shutil.copyfile(source or self.paths.stub, target)
        return target

    def run(self, args="", stub=None, env=None, display=None, lang=None,
            timeout_ms=RUN_TIMEOUT_MS, background=False, wine_settings=None):
        """Runs |stub| (default: the test stub) with the command-line text
        |args| after its quoted path, the Windows environment variables |env|
        added (OSTREL_SAMPLE_* for the sample programs), on |display| if given,
        with LANG=|lang| if given, and the Linux environment variables
        |wine_settings| (such as WINEDLLOVERRIDES, which Wine reads from
        Linux's environment, not from the Windows one) if given. Returns a
        RunResult, or with |background| a BackgroundRun to finish later."""
        number = next(self._runs)
        temp_dir = os.path.join(self.dir, "temp%d" % number)
        os.makedirs(temp_dir)
        log = os.path.join(self.dir, "log%d.jsonl" % number)
        temp_win = self.win(temp_dir)
        variables = {"TMP": temp_win, "TEMP": temp_win, "OSTREL_SAMPLE_LOG": self.win(log)}
        variables.update(env or {})
        command = [os.path.join(self.paths.test_bin, "run_and_report.exe")]
        for name, value in variables.items():
            command += ["--env", "%s=%s" % (name, value)]
        stub_win = self.win(stub or self.paths.stub)
        command += ["--timeout-ms", str(timeout_ms + RUN_KILL_MARGIN_MS), "--",
                    quote_arg(stub_win) + (" " + args if args else "")]
        extra = dict(wine_settings or {})
        if lang:
            extra.update(LANG=lang, LC_ALL=lang)
        linux_env = wine_env(self.paths, display=display, extra=extra)
        process = subprocess.Popen([self.paths.wine] + command, env=linux_env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        pending = BackgroundRun(process, temp_dir, temp_win + "\\", log, self.paths.prefix,
                                timeout_ms / 1000)
        return pending if background else pending.finish()


class BackgroundRun:
    def __init__(self, process, temp_dir, temp_win, log, prefix=None,
                 limit_s=RUN_TIMEOUT_MS / 1000):
        self.process = process
        self._temp_dir = temp_dir
        self._temp_win = temp_win
        self._log = log
        self._prefix = prefix
        self._deadline = time.monotonic() + limit_s

    def done(self):
        return self.process.poll() is not None

    def record_stall(self, reason):
        """Records what is alive of this run (its processes and the Wine
        prefix's), then ends the run's own processes: its descendants and
        whatever else holds its output."""
        stall_report.record(reason, root_pid=self.process.pid, prefix=self._prefix)
        stall_report.end_all(stall_report.processes_of_run(self.process.pid) +
                             stall_report.holders_of_pipe(self.process.stdout.fileno()))

    def finish(self, timeout=None):
        """Waits for the run (until its limit, or |timeout| seconds) and
        returns its RunResult; a run still going then is recorded, ended
        and fails."""
        if timeout is None:
            timeout = max(self._deadline - time.monotonic(), 0) + 5
        try:
            stdout, stderr = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.record_stall("the run did not end within its limit")
            stdout, stderr = self.process.communicate()
            raise AssertionError("the run did not end within its limit (recorded above); "
                                 "stdout:\n%s" % stdout.decode(errors="replace"))
        stdout = stdout.decode(errors="replace")
        try:
            code = parse_exit_code(stdout)
        except AssertionError:
            raise AssertionError("no exit code; stdout:\n%s\nstderr:\n%s" % (
                stdout, stderr.decode(errors="replace")))
        result = RunResult(code, stdout, self._temp_dir, self._temp_win, read_log(self._log))
        result.log_path = self._log
        return result


@contextlib.contextmanager
def held_open(paths, unix_path, *options):
    """Keeps |unix_path| open in hold_open.exe (a program of the test suite;
    |options| such as "share-read" go to it) for the with-block, released
    at its end."""
    holder = subprocess.Popen(
        [paths.wine, os.path.join(paths.test_bin, "hold_open.exe"), win_path(paths, unix_path)] +
        list(options), env=wine_env(paths), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        line = holder.stdout.readline().decode(errors="replace").strip()
        assert line == "held", line
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


def wait_until(predicate, timeout, interval=0.2):
    """Polls |predicate| until it is true or |timeout| seconds have passed;
    returns its last value. For waiting on Wine, never for judging speed."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)


class DesktopKeeper:
    """keep_desktop.exe running in the prefix of |paths| until stop(): Wine's
    desktop process would otherwise end between two runs, and the next run
    would wait up to ten seconds for a new one."""

    def __init__(self, paths):
        self.process = subprocess.Popen(
            [paths.wine, os.path.join(paths.test_bin, "keep_desktop.exe")],
            env=wine_env(paths), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode(errors="replace").strip()
        if line != "ready":
            self.stop()
            raise AssertionError("keep_desktop.exe did not start: %r" % line)

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class StallingServer:
    """Port 80 of loopback, a report server that never finishes an answer:
    it reads each request head, then either says nothing ("silent") or sends
    a header that never ends, a byte every |interval_s| ("trickle"), for
    |hold_s| at most, watching all the while for the peer to leave. Keeps,
    per connection, [request line, when the head was read, when the peer
    left] (time.monotonic(); None while it stays)."""

    def __init__(self, mode, interval_s, hold_s):
        assert mode in ("silent", "trickle")
        self.mode = mode
        self._interval_s = interval_s
        self._hold_s = hold_s
        self._connections = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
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
            except OSError:
                return  # closed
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
            entry = [head.split(b"\r\n", 1)[0].decode("latin-1"), time.monotonic(), None]
            with self._lock:
                self._connections.append(entry)
            header = b"HTTP/1.1 200 OK\r\nX-Slow: " + b"a" * 100000
            end = time.monotonic() + self._hold_s
            position = 0
            next_byte = time.monotonic()
            connection.setblocking(False)
            while time.monotonic() < end and not self._stop.is_set():
                try:
                    if self.mode == "trickle" and time.monotonic() >= next_byte:
                        connection.send(header[position:position + 1])
                        position += 1
                        next_byte += self._interval_s
                    # Readable only when the peer closes (or resets).
                    readable, _, _ = select.select([connection], [], [], 0.2)
                    if readable and connection.recv(1) == b"":
                        raise ConnectionResetError()
                except (OSError, ValueError):
                    with self._lock:
                        entry[2] = time.monotonic()
                    return

    def snapshot(self):
        """A copy of the connections' entries."""
        with self._lock:
            return [list(entry) for entry in self._connections]

    def request_lines(self):
        return [entry[0] for entry in self.snapshot()]

    def all_let_go(self):
        """Whether the peer has left every connection so far."""
        return all(entry[2] is not None for entry in self.snapshot())

    def close(self):
        self._stop.set()
        self._listener.close()
        for thread in self._threads:
            thread.join(timeout=10)


def loopback_prefix(name, ctest_name):
    """For a module fixture of a test file that listens on loopback's port 80
    (where the stubs report): checks that the file runs in a network
    namespace of its own (CTest, the parent, runs in the one the other tests
    share), then yields the Paths of a private prefix named |name|, whose Wine
    server makes the stubs' sockets in this namespace, and stops it after."""
    if os.readlink("/proc/self/ns/net") == os.readlink("/proc/%d/ns/net" % os.getppid()):
        raise AssertionError("run in a network namespace of its own (ctest -R %s)" % ctest_name)
    private = start_private_prefix(Paths(), name)
    yield private
    stop_private_prefix(private)


def start_private_prefix(paths, name, display=None):
    """A fresh Wine prefix of one test file, with its own Wine server, for
    tests that share state of the prefix with every stub run: the error_info
    file, or the desktop, whose display driver is chosen by the first program
    that needs one (a desktop made without a display never shows a window, so
    tests of the error box need a prefix whose every program has |display|).
    Returns the Paths for it; stop it with stop_private_prefix."""
    prefix = os.path.join(paths.binary_dir, "e2e-prefixes", name)
    script = os.path.join(paths.source_dir, "scripts", "wine-prefix")
    private = paths.with_prefix(prefix, display)
    # Making a prefix has failed once in many runs (wineboot ended with 53
    # while other prefixes were being made and stopped); a second attempt
    # starts from scratch.
    for attempt in (1, 2):
        started = subprocess.run([script, "start", prefix], timeout=300, env=wine_env(private),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if started.returncode == 0:
            break
        print("wine-prefix start %s failed (%d), attempt %d:\n%s" % (
            prefix, started.returncode, attempt, started.stdout.decode(errors="replace")))
    else:
        raise AssertionError("wine-prefix start %s failed" % prefix)
    private.keeper = DesktopKeeper(private)
    return private


def stop_private_prefix(paths):
    keeper = getattr(paths, "keeper", None)
    if keeper:
        keeper.stop()
    script = os.path.join(paths.source_dir, "scripts", "wine-prefix")
    subprocess.run([script, "stop", paths.prefix], check=False, timeout=120)
