#!/usr/bin/env python3
"""Frees 32-bit processes that the emulator left deadlocked right after a fork.

    emulator_fork_watch.py PREFIX LOG     (runs until killed)

The 32-bit half of Wine runs here under qemu-user (10.0), which keeps one
lock of its own around the table of translated file descriptors: every
read, write, open, close and dup of a guest thread takes it for a moment. A
fork does not take or reset that lock. When a thread forks while another
thread of the process holds it, the child starts with the lock held by a
thread it does not have, and its first close or dup waits forever. Wine
starts every process through a fork (a child that forks again and ends, a
grandchild that moves its descriptors into place and executes the new
program), so now and then a new process never starts: its parent waits in
CreateProcess for good. Shown with a 32-bit Linux program that forks while
its other threads read and write a pipe (tests/harness/fork_lock_probe.c):
the child sticks within a few dozen forks; with no descriptor traffic in the
other threads, or with a child that closes nothing, never in thousands.

Nothing of this exists on Windows, and the stub cannot avoid it (Wine's own
threads make the same traffic). So the 32-bit suite runs this watcher beside
each Wine prefix. Once a second it looks at every emulated process of the
prefix (WINEPREFIX in its environment, qemu behind it) and takes one to be in
that state only when all of this holds, twice in a row:
- it has one guest thread, and that thread waits on a futex in the
  emulator's own data: a plain glibc mutex, locked with waiters (2), whose
  recorded owner is none of the process's threads;
- every other thread is the emulator's own helper, waiting on a futex too
  (nobody in the process can ever release the lock).
It then clears the lock word and has the thread look at it again (free()),
so that the thread takes the lock and the new process goes on to execute
its program. Every such event is appended to LOG with
the process's command line.

A real hang of the stub is not touched: its threads wait in Wine or in the
guest's own memory, never on the emulator's lock in a process of one guest
thread, and the run limits still catch and record it (stall_report.py).
"""

import ctypes
import os
import sys
import time

import stall_report

_FUTEX_SYSCALL = 202
_LOCKED_WITH_WAITERS = 2
_PTRACE_ATTACH = 16
_PTRACE_DETACH = 17
_WALL = 0x40000000


def _futex_wait_of(pid, tid):
    """The futex address |tid| waits on, or None."""
    fields = stall_report.read_text("/proc/%d/task/%d/syscall" % (pid, tid)).split()
    if len(fields) < 2 or fields[0] != str(_FUTEX_SYSCALL):
        return None
    return int(fields[1], 16)


def _word(pid, address):
    try:
        with open("/proc/%d/mem" % pid, "rb") as mem:
            mem.seek(address)
            return int.from_bytes(mem.read(4), "little")
    except (OSError, ValueError, OverflowError):
        return None


def stuck_lock(pid):
    """The address of the emulator lock that |pid| can never take, or None
    (see the module's text)."""
    exe = os.path.realpath("/proc/%d/exe" % pid) if os.path.exists("/proc/%d/exe" % pid) else ""
    if "qemu" not in os.path.basename(exe):
        return None
    try:
        tids = sorted(int(tid) for tid in os.listdir("/proc/%d/task" % pid))
    except OSError:
        return None
    ranges = stall_report.emulator_data(pid)
    if not ranges:
        return None
    inside = lambda address: any(start <= address < end for start, end in ranges)
    # The guest thread is the process's first (the one that forked); the
    # others are the emulator's helpers, all idle on futexes of their own.
    waits = {tid: _futex_wait_of(pid, tid) for tid in tids}
    if pid not in waits or any(address is None or not inside(address)
                               for address in waits.values()):
        return None
    address = waits[pid]
    # A glibc mutex: lock word, recursion count, owner's thread id, users,
    # kind. Locked with waiters, of the plain kind, and owned by no thread
    # this process has (the owner's id is 0 while the holder is between
    # taking the word and recording itself, or between clearing itself and
    # letting the word go).
    owner = _word(pid, address + 8)
    if (_word(pid, address) != _LOCKED_WITH_WAITERS or _word(pid, address + 16) != 0 or
            owner is None or owner in tids):
        return None
    # A helper waiting on the same word would be a second thread that could
    # release it.
    if any(other == address for tid, other in waits.items() if tid != pid):
        return None
    return address


def free(pid, address):
    """Clears the lock word at |address| of |pid| and makes its thread look
    again: a debugger's attach stops the thread, which interrupts its wait,
    and the detach restarts the wait, which then finds the word changed and
    returns, so the thread takes the lock. (A signal would not do: the guest
    may act on any signal the emulator catches, and one that nobody catches
    is dropped without waking anything.)"""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    if libc.ptrace(_PTRACE_ATTACH, pid, None, None) != 0:
        raise OSError(ctypes.get_errno(), "ptrace attach")
    try:
        os.waitpid(pid, _WALL)
        with open("/proc/%d/mem" % pid, "r+b") as mem:
            # Unlocked, as a fresh mutex is: glibc checks, once it holds
            # the lock, that no owner is recorded.
            mem.seek(address)
            mem.write(bytes(16))
    finally:
        libc.ptrace(_PTRACE_DETACH, pid, None, None)


def watch(prefix, log_path, interval=1.0):
    suspects = {}
    while True:
        seen = {}
        for pid in stall_report.processes_of_run(prefix=prefix):
            address = stuck_lock(pid)
            if address is None:
                continue
            if suspects.get(pid) == address:
                command = stall_report.read_text("/proc/%d/cmdline" % pid).replace("\0", " ").strip()
                try:
                    free(pid, address)
                    outcome = "freed"
                except OSError as error:
                    outcome = "could not be freed: %s" % error
                with open(log_path, "a") as log:
                    log.write("%s process %d, emulator lock at 0x%x after a fork, %s: %s\n" % (
                        time.strftime("%H:%M:%S"), pid, address, outcome, command))
            else:
                seen[pid] = address
        suspects = seen
        time.sleep(interval)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    watch(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
