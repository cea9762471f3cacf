#!/usr/bin/env python3
"""Checks that a shipped stub starts at its own entry point, without the C run
time's start-up code (see stubs/exestub/stub_main.cc).

usage: check_stub_image.py --objdump OBJDUMP FILE.exe [FILE.exe ...]

Fails when the image has a TLS directory or the start-up's own sections
(.tls, .CRT), when it imports any of msvcrt.dll's start-up functions, or
when its read-only data landed in a writable section.
"""
import argparse
import re
import subprocess
import sys

# What the run time's start-up imports from msvcrt.dll and the stub never
# calls itself.
START_UP_IMPORTS = {"__wgetmainargs", "__getmainargs", "__set_app_type", "_initterm",
                    "__p__wcmdln", "_cexit", "exit", "_onexit", "__setusermatherr"}


def problems(objdump, path):
    headers = subprocess.run([objdump, "-p", "-h", path], check=True, capture_output=True,
                             text=True).stdout
    found = []
    tls = re.search(r"^Entry 9 ([0-9a-fA-F]+) ([0-9a-fA-F]+)", headers, re.M)
    if tls is None or int(tls.group(1), 16) or int(tls.group(2), 16):
        found.append("a TLS directory")
    sections = {}
    for m in re.finditer(r"^\s*\d+ (\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+\S+\n"
                         r"\s+(.*)$", headers, re.M):
        sections[m.group(1)] = m.group(2)
    for name in (".tls", ".CRT"):
        if name in sections:
            found.append("a %s section" % name)
    if ".rdata" not in sections or "READONLY" not in sections[".rdata"]:
        found.append("no read-only .rdata section")
    for name in sorted(START_UP_IMPORTS):
        if re.search(r"^\s+[0-9a-f]+\s+\d+\s+%s$" % re.escape(name), headers, re.M):
            found.append("an import of %s" % name)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.files:
        for problem in problems(args.objdump, path):
            print("%s: %s (the C run time's start-up is linked in)" % (path, problem))
            failed = True
    if not failed:
        print("no C run-time start-up in %s" % " ".join(args.files))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
