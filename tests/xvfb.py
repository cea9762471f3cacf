"""A private virtual X display for tests that draw real windows."""

import os
import subprocess


def start_xvfb():
    """(process, ":N") of a private Xvfb display; Xvfb picks a free display
    number itself. RuntimeError when it does not start."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def stop_xvfb(server):
    server.terminate()
    server.wait(timeout=30)
