#!/usr/bin/env python3
"""Runs one command in a fresh Wine prefix of its own.

    private_prefix_run.py [--xvfb] [--end-explorer] PREFIX -- COMMAND...

For tests that need the prefix in a state the shared run cannot give them:

--xvfb          a virtual X display (Xvfb picks a free number) for every
                program of the prefix, the first one included: Wine's desktop
                takes its display driver from the program that makes it, and a
                desktop made without a display never shows a window.
--end-explorer  no desktop explorer.exe: Wine starts one as soon as a program
                of the prefix uses a window, and it outlives that program.
                It is ended with taskkill before COMMAND runs.

COMMAND runs with WINEPREFIX=PREFIX (and DISPLAY with --xvfb); its exit
status is this script's. The prefix's Wine server and Xvfb are ended
afterwards whatever happened.
"""

import os
import subprocess
import sys

from xvfb import start_xvfb, stop_xvfb

WINE_PREFIX_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                                  "wine-prefix")


def main(argv):
    args = argv[1:]
    xvfb = end_explorer = False
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--xvfb":
            xvfb = True
        elif option == "--end-explorer":
            end_explorer = True
        else:
            sys.stderr.write(__doc__)
            return 2
    if len(args) < 3 or args[1] != "--":
        sys.stderr.write(__doc__)
        return 2
    prefix, command = os.path.abspath(args[0]), args[2:]

    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env.pop("DISPLAY", None)
    server = None
    if xvfb:
        try:
            server, env["DISPLAY"] = start_xvfb()
        except RuntimeError as error:
            raise SystemExit("private_prefix_run: %s" % error)
    try:
        subprocess.run([WINE_PREFIX_SCRIPT, "start", prefix], env=env, check=True, timeout=300)
        if end_explorer:
            # Status 128 means there was none to end.
            subprocess.run([env.get("OSTREL_WINE", "/usr/lib/wine/wine64"), "taskkill", "/f",
                            "/im", "explorer.exe"], env=env, timeout=120)
        sys.stdout.flush()
        return subprocess.run(command, env=env).returncode
    finally:
        subprocess.run([WINE_PREFIX_SCRIPT, "stop", prefix], env=env, timeout=120)
        if server:
            stop_xvfb(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
