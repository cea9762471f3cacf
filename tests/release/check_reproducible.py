#!/usr/bin/env python3
"""Checks that the shipped build is reproducible: the same sources built in
another folder give the same bytes.

    check_reproducible.py --source DIR --build-dir DIR [--payload DIR] NAME=FILE...

copies the source tree DIR (without build/ and .git) into a fresh temporary
folder, builds the release flavour there in a build folder of its own (with
the payload folder given, else the sample payload built alongside), and
compares each FILE with the same file of that build: NAME is the target
(stub, stub_empty), FILE the executable the caller's own build (--build-dir)
made of it. Both the source and the build folder lie at other paths
than the caller's, so a path that leaks into the image shows as a
difference. Exit code 0 when every pair is equal; 1 with the differing
offsets (and the header fields they fall in) otherwise; 2 on a usage or
build error. The temporary folder is removed on every path.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# Header fields worth naming when they differ, as (offset from the PE
# signature, size, name); the optional header's fields are those of a 32-bit
# image.
PE_FIELDS = [(0x08, 4, "COFF time stamp"), (0x58, 4, "optional-header checksum")]


def field_name(data, offset):
    if len(data) < 0x40 or data[:2] != b"MZ":
        return ""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    for start, size, name in PE_FIELDS:
        if pe + start <= offset < pe + start + size:
            return " (" + name + ")"
    return ""


def differences(a, b, limit=20):
    """Lines describing where two byte strings differ, at most |limit|."""
    lines = []
    if len(a) != len(b):
        lines.append("sizes differ: %d and %d bytes" % (len(a), len(b)))
    offsets = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    for offset in offsets[:limit]:
        lines.append("offset 0x%X: %02X and %02X%s" % (offset, a[offset], b[offset],
                                                        field_name(a, offset)))
    if len(offsets) > limit:
        lines.append("... %d differing bytes in all" % len(offsets))
    return lines


def copy_sources(source, destination):
    ignore = shutil.ignore_patterns(".git", "__pycache__", "*.pyc")

    def skip_top_build(folder, names):
        ignored = set(ignore(folder, names))
        if os.path.samefile(folder, source):
            ignored.add("build")
        return ignored

    shutil.copytree(source, destination, ignore=skip_top_build, symlinks=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build-dir", required=True, help="the build folder FILE lies in")
    parser.add_argument("--payload", default="", help="payload folder (default: the sample)")
    parser.add_argument("pairs", nargs="+", metavar="NAME=FILE")
    args = parser.parse_args(argv)
    for pair in args.pairs:
        name, sep, path = pair.partition("=")
        if not sep or not name or not os.path.isfile(path):
            print("check_reproducible: %s is not NAME=existing file" % pair, file=sys.stderr)
            return 2

    with tempfile.TemporaryDirectory(prefix="ostrel-reproducible-") as scratch:
        # A longer path than any build folder under the source tree.
        source = os.path.join(scratch, "another", "copy", "of", "the", "sources")
        build = os.path.join(scratch, "another-build-folder")
        copy_sources(args.source, source)
        command = [os.path.join(source, "scripts", "build"), "--flavour", "release",
                   "--build-dir", build]
        if args.payload:
            command += ["--payload", args.payload]
        built = {}
        for pair in args.pairs:
            name, _, theirs = pair.partition("=")
            result = subprocess.run(command + ["--target", name], capture_output=True, text=True)
            if result.returncode != 0:
                sys.stderr.write(result.stdout[-4000:] + result.stderr[-4000:])
                print("check_reproducible: the second build of %s failed" % name,
                      file=sys.stderr)
                return 2
            ours = os.path.join(build, os.path.relpath(theirs, args.build_dir))
            built[name] = (theirs, ours)

        status = 0
        for name, (theirs, ours) in built.items():
            with open(theirs, "rb") as f:
                a = f.read()
            with open(ours, "rb") as f:
                b = f.read()
            if a == b:
                print("%s: %d bytes, the same in both builds" % (name, len(a)))
                continue
            status = 1
            print("%s: %s and %s differ:" % (name, theirs, ours))
            for line in differences(a, b):
                print("  " + line)
        return status


if __name__ == "__main__":
    sys.exit(main())
