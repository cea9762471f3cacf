"""What a test run that passed its time limit left alive, recorded before it is ended.

A run that hangs must explain itself: by the time somebody looks, the
processes are gone. So when a limit passes, the harness calls record() with
the process it started (and the Wine prefix it ran in), before it ends
anything. The record lists every process of the run: the started one and its
descendants, every process of that Wine prefix (Wine's server and services
are not descendants of the program that started them), each with its
command line, the program behind it (qemu-i386 for a 32-bit Windows program,
which runs under emulation here) and, for each thread, its name, state, the
kernel function it waits in, the system call it is in and its kernel stack.
A futex wait is placed: in the emulator's own data (a lock inside qemu
itself), or elsewhere (a lock of the guest program or of a library). When
gdb is there, each stalled process's threads are backtraced too.

The record goes to standard output (so that CTest's log shows it) and to a
file under OSTREL_ARTEFACTS when that is set. end_all() then kills what is
left, so that a stall cannot outlive the run that found it.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

# x86_64 system call numbers met in a stalled process.
_SYSCALL_NAMES = {0: "read", 7: "poll", 23: "select", 35: "nanosleep", 61: "wait4",
                  202: "futex", 230: "clock_nanosleep", 232: "epoll_wait", 270: "pselect6",
                  271: "ppoll", 281: "epoll_pwait"}
_FUTEX_SYSCALL = 202


def read_text(path, default=""):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return default


def _parent_of(pid):
    stat = read_text("/proc/%d/stat" % pid)
    # The name is in parentheses and may hold blanks: the fields after it.
    rest = stat[stat.rfind(")") + 2:].split()
    return int(rest[1]) if len(rest) > 1 else 0


def _state_of(stat):
    rest = stat[stat.rfind(")") + 2:].split()
    return rest[0] if rest else "?"


def _all_pids():
    return sorted(int(name) for name in os.listdir("/proc") if name.isdigit())


def _environment(pid):
    return read_text("/proc/%d/environ" % pid).split("\0")


def _is_wine(pid):
    """Whether |pid| runs Wine: its server, a 64-bit Windows program (Wine's
    preloader) or a 32-bit one (the emulator running Wine's 32-bit half)."""
    try:
        exe = os.path.basename(os.path.realpath("/proc/%d/exe" % pid))
    except OSError:
        return False
    return "wine" in exe or "qemu" in exe


def _is_wine_server(pid):
    try:
        return os.path.basename(os.path.realpath("/proc/%d/exe" % pid)).startswith("wineserver")
    except OSError:
        return False


def processes_of_run(root_pid=None, prefix=None):
    """Pids of |root_pid| and its descendants, and of every Wine process
    whose environment names the Wine prefix |prefix|."""
    pids = set()
    parents = {}
    for pid in _all_pids():
        parents[pid] = _parent_of(pid)
        if prefix and ("WINEPREFIX=" + prefix) in _environment(pid) and _is_wine(pid):
            pids.add(pid)
    if root_pid:
        pids.add(root_pid)
        changed = True
        while changed:
            changed = False
            for pid, parent in parents.items():
                if parent in pids and pid not in pids:
                    pids.add(pid)
                    changed = True
    return sorted(pid for pid in pids if os.path.exists("/proc/%d" % pid))


def holders_of_pipe(pipe_fd):
    """Pids of the processes that hold the pipe behind |pipe_fd| (a
    descriptor of this process): every process of a run that inherited its
    output, those that are no longer its descendants included (Wine starts
    a process through a child that ends, so the new one's parent is init).
    Wine's server is never among them."""
    target = "pipe:[%d]" % os.fstat(pipe_fd).st_ino
    found = []
    for pid in _all_pids():
        # Wine's server keeps a copy of every descriptor it was handed, and
        # serves every other run of the prefix too.
        if pid == os.getpid() or _is_wine_server(pid):
            continue
        try:
            names = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        for name in names:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, name)) == target:
                    found.append(pid)
                    break
            except OSError:
                pass
    return found


def emulator_data(pid):
    """(start, end) ranges of the emulator's own writable data: its image's
    writable mappings and the zero-filled mapping right after them."""
    ranges = []
    exe = os.path.realpath("/proc/%d/exe" % pid) if os.path.exists("/proc/%d/exe" % pid) else ""
    previous_was_image_data = False
    for line in read_text("/proc/%d/maps" % pid).splitlines():
        fields = line.split()
        if len(fields) < 5:
            continue
        start, end = (int(part, 16) for part in fields[0].split("-"))
        path = fields[5] if len(fields) > 5 else ""
        if path == exe and "w" in fields[1]:
            ranges.append((start, end))
            previous_was_image_data = True
        elif previous_was_image_data and not path:
            ranges.append((start, end))
            previous_was_image_data = False
        else:
            previous_was_image_data = False
    return ranges


def _describe_syscall(pid, tid, emulator_ranges):
    text = read_text("/proc/%d/task/%d/syscall" % (pid, tid)).strip()
    fields = text.split()
    if not fields or not fields[0].lstrip("-").isdigit():
        return text or "?"
    number = int(fields[0])
    name = _SYSCALL_NAMES.get(number, "syscall %d" % number)
    if number == _FUTEX_SYSCALL and len(fields) > 1:
        address = int(fields[1], 16)
        inside = any(start <= address < end for start, end in emulator_ranges)
        where = "in the emulator's own data" if inside else "outside the emulator's data"
        value = ""
        try:
            with open("/proc/%d/mem" % pid, "rb") as mem:
                mem.seek(address)
                value = " value %d" % int.from_bytes(mem.read(4), "little")
        except (OSError, ValueError, OverflowError):
            pass
        return "futex at 0x%x%s, %s" % (address, value, where)
    return "%s (%s)" % (name, " ".join(fields[1:4]))


def _gdb_backtraces(pid):
    gdb = shutil.which("gdb")
    if not gdb:
        return "(gdb is not installed: no backtraces)"
    try:
        result = subprocess.run([gdb, "-batch", "-nx", "-p", str(pid), "-ex",
                                 "thread apply all bt 25"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        return result.stdout.decode(errors="replace")
    except (subprocess.TimeoutExpired, OSError) as error:
        return "(gdb failed: %s)" % error


def record(reason, root_pid=None, prefix=None, name="stall"):
    """Writes what is alive of the run (see the module's text); returns the
    pids recorded."""
    pids = processes_of_run(root_pid, prefix)
    lines = ["=== %s: what was still alive at %s ===" % (reason, time.strftime("%H:%M:%S"))]
    for pid in pids:
        exe = os.path.realpath("/proc/%d/exe" % pid) if os.path.exists("/proc/%d/exe" % pid) \
            else "?"
        command = read_text("/proc/%d/cmdline" % pid).replace("\0", " ").strip()
        emulated = "qemu" in os.path.basename(exe)
        lines.append("process %d (parent %d, state %s)%s: %s" % (
            pid, _parent_of(pid), _state_of(read_text("/proc/%d/stat" % pid)),
            " emulated by " + exe if emulated else "", command or exe))
        ranges = emulator_data(pid) if emulated else []
        try:
            tids = sorted(int(tid) for tid in os.listdir("/proc/%d/task" % pid))
        except OSError:
            tids = []
        for tid in tids:
            base = "/proc/%d/task/%d/" % (pid, tid)
            lines.append("  thread %d %s: state %s, waits in %s, %s" % (
                tid, read_text(base + "comm").strip(), _state_of(read_text(base + "stat")),
                read_text(base + "wchan").strip() or "-", _describe_syscall(pid, tid, ranges)))
            stack = read_text(base + "stack").strip()
            if stack:
                lines.extend("      " + frame for frame in stack.splitlines()[:12])
    for pid in pids:
        exe = os.path.realpath("/proc/%d/exe" % pid) if os.path.exists("/proc/%d/exe" % pid) \
            else ""
        if "qemu" in os.path.basename(exe) or pid == root_pid:
            lines.append("--- backtraces of process %d ---" % pid)
            lines.append(_gdb_backtraces(pid))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    sys.stdout.flush()
    artefacts = os.environ.get("OSTREL_ARTEFACTS")
    if artefacts:
        os.makedirs(artefacts, exist_ok=True)
        path = os.path.join(artefacts, "%s-%d-%d.txt" % (name, os.getpid(), int(time.time())))
        with open(path, "w") as f:
            f.write(text)
        sys.stdout.write("(recorded in %s)\n" % path)
    return pids


def end_all(pids):
    """Kills |pids| (those still there), so that nothing of a stalled run
    lives on; with OSTREL_KEEP_STALLED set they are left for a debugger."""
    if os.environ.get("OSTREL_KEEP_STALLED"):
        sys.stdout.write("(left alive for a look: %s)\n" % " ".join(map(str, pids)))
        return
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
