#!/usr/bin/env python3
"""Turns a payload folder into payload records and a resource script.

    pack_payload.py --payload-dir DIR --out-dir OUT

writes one record file per payload file, OUT/records/<id>.bin, and the
resource script OUT/payload.rc with one line `<id> RCDATA "<record file>"`
per record (absolute paths, so the resource compiler finds them wherever it
runs). The script is compiled into the stub, which unpacks the records into
its work folder.

Record layout (little-endian, no padding):
    "oRES", reserved 01 00 00 00 00 00, modified_time (FILETIME of the
    source file's last write: 100 ns units since 1601-01-01 UTC),
    data_size (u32), name_length (u16), name, data.

Names are relative to the payload folder, backslash-separated; files at the
top get ".\\" in front. Ids start at 1001 and follow the byte order of the
names as stored (".\\" included, so the top-level files come first; case
matters: "B" sorts before "a"), so the same folder always gives the same ids.

When the environment sets SOURCE_DATE_EPOCH (seconds since 1970-01-01 UTC),
no record carries a later time than that: newer files get exactly that time,
so that a build does not depend on when the payload was checked out or built.
A value that is not a non-negative whole number is refused.

Outputs are rewritten only when their bytes change, so that a build with an
unchanged folder leaves the stub alone. The script also carries a digest of
all records: any change to a record changes the script, which is what makes
the build system recompile it (the resource compiler's dependency scan does
not see the record files).

Refused, with a message and exit code 2 (nothing is skipped silently): a
name that is not ASCII, that holds a character Windows forbids in file names
or a device name, that is 260 bytes or longer, two names that Windows would
take for the same file (case-insensitive), a file of 4 GiB or more, anything
that is neither a file nor a folder, and more files than the ids 1001 to
65535 can number. Empty folders cannot be carried: each gets a warning.
"""

import argparse
import hashlib
import os
import stat
import struct
import sys

MAGIC = b"oRES"
RESERVED = b"\x01\x00\x00\x00\x00\x00"
FIRST_ID = 1001
LAST_ID = 65535
MAX_NAME_BYTES = 259
MAX_DATA_SIZE = 0xFFFFFFFF
# Seconds from 1601-01-01 to 1970-01-01, in 100 ns units.
FILETIME_UNIX_EPOCH = 116444736000000000
FORBIDDEN_CHARS = set('<>:"/\\|?*')
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {
    prefix + str(n) for prefix in ("COM", "LPT") for n in range(1, 10)}
CHUNK = 1 << 20


class PackError(Exception):
    """A payload the stub cannot carry; the message says which file and why."""


def filetime_from_ns(mtime_ns):
    """The FILETIME of a POSIX time in nanoseconds since 1970-01-01 UTC."""
    return FILETIME_UNIX_EPOCH + mtime_ns // 100


def latest_time_ns(environ):
    """The latest file time a record may carry, in ns since 1970, or None."""
    text = environ.get("SOURCE_DATE_EPOCH")
    if text is None:
        return None
    if not text.isascii() or not text.isdigit():
        raise PackError(f"SOURCE_DATE_EPOCH={text!r} is not a whole number of seconds")
    return int(text) * 1_000_000_000


def check_element(element, relative):
    """Raises PackError when one path element cannot be a Windows file name."""
    try:
        element.encode("ascii")
    except UnicodeEncodeError:
        raise PackError(f"{relative}: name is not ASCII")
    bad = sorted({c for c in element if c in FORBIDDEN_CHARS or ord(c) < 32})
    if bad:
        raise PackError(f"{relative}: name holds characters Windows forbids: {bad!r}")
    if element.strip(". ") == "" or element.endswith((".", " ")):
        raise PackError(f"{relative}: element {element!r} ends in a dot or space, "
                        "which Windows drops")
    base = element.split(".", 1)[0].rstrip(" ").upper()
    if base in DEVICE_NAMES:
        raise PackError(f"{relative}: {element!r} is a Windows device name")


def record_name(parts):
    """The stored name of a file given its path elements below the folder."""
    name = "\\".join(parts)
    return ".\\" + name if len(parts) == 1 else name


def collect(payload_dir):
    """Returns [(name, source path, size, mtime_ns)] in record order."""
    if not os.path.isdir(payload_dir):
        raise PackError(f"{payload_dir}: not a folder")
    entries = []
    folders = set()
    for root, dirs, files in os.walk(payload_dir, onerror=_raise):
        dirs.sort()
        rel_root = os.path.relpath(root, payload_dir)
        parts_root = [] if rel_root == "." else rel_root.split(os.sep)
        for d in dirs:
            path = os.path.join(root, d)
            relative = "/".join(parts_root + [d])
            check_element(d, relative)
            if os.path.islink(path):
                raise PackError(f"{relative}: a link to a folder is not followed")
            folders.add("\\".join(parts_root + [d]).lower())
        if parts_root and not files and not dirs:
            print(f"pack_payload: warning: {rel_root}: empty folder, not carried "
                  "(a payload carries files only)", file=sys.stderr)
        for f in files:
            path = os.path.join(root, f)
            parts = parts_root + [f]
            relative = "/".join(parts)
            check_element(f, relative)
            try:
                st = os.stat(path)
            except OSError as error:
                raise PackError(f"{relative}: {error.strerror}")
            if not stat.S_ISREG(st.st_mode):
                raise PackError(f"{relative}: not a regular file")
            if st.st_size > MAX_DATA_SIZE:
                raise PackError(f"{relative}: {st.st_size} bytes; a record holds less than 4 GiB")
            name = record_name(parts)
            if len(name.encode("ascii")) > MAX_NAME_BYTES:
                raise PackError(f"{relative}: name {name!r} is {len(name)} bytes, "
                                f"more than {MAX_NAME_BYTES}")
            entries.append((name, path, st.st_size, st.st_mtime_ns, "\\".join(parts).lower()))
    seen = {}
    for name, _, _, _, key in entries:
        if key in seen:
            raise PackError(f"{name!r} and {seen[key]!r} are the same file on Windows")
        if key in folders:
            raise PackError(f"{name!r} is also the name of a folder on Windows")
        seen[key] = name
    if not entries:
        print(f"pack_payload: warning: {payload_dir}: no files, the payload is empty",
              file=sys.stderr)
    if len(entries) > LAST_ID - FIRST_ID + 1:
        raise PackError(f"{len(entries)} files; ids {FIRST_ID} to {LAST_ID} "
                        f"number at most {LAST_ID - FIRST_ID + 1}")
    entries.sort(key=lambda e: e[0].encode("ascii"))
    return [e[:4] for e in entries]


def _raise(error):
    raise PackError(f"{error.filename}: {error.strerror}")


def record_header(name, size, mtime_ns):
    name_bytes = name.encode("ascii")
    return (MAGIC + RESERVED + struct.pack("<QIH", filetime_from_ns(mtime_ns), size,
                                           len(name_bytes)) + name_bytes)


def _chunks(header, source):
    yield header
    with open(source, "rb") as f:
        while True:
            block = f.read(CHUNK)
            if not block:
                return
            yield block


def _same_content(path, chunks, size):
    """True when |path| holds exactly the bytes |chunks| yields (|size| in all)."""
    try:
        if os.path.getsize(path) != size:
            return False
        with open(path, "rb") as f:
            for block in chunks:
                if f.read(len(block)) != block:
                    return False
            return f.read(1) == b""
    except FileNotFoundError:
        return False


def write_if_changed(path, make_chunks, size):
    """Writes the bytes of make_chunks() to |path| unless it holds them already.
    The file is replaced in one step, so a broken build never leaves half a
    record behind. Returns True when it wrote."""
    if _same_content(path, make_chunks(), size):
        return False
    temporary = path + ".tmp"
    written = 0
    with open(temporary, "wb") as f:
        for block in make_chunks():
            f.write(block)
            written += len(block)
    if written != size:
        os.remove(temporary)
        raise PackError(f"{path}: the source changed while it was packed")
    os.replace(temporary, path)
    return True


def rc_path(path):
    absolute = os.path.abspath(path).replace(os.sep, "/")
    if '"' in absolute:
        raise PackError(f"{absolute}: a record path cannot hold a double quote")
    return absolute


def pack(payload_dir, out_dir):
    """Packs |payload_dir| into |out_dir|. Returns the number of records."""
    entries = collect(payload_dir)
    latest = latest_time_ns(os.environ)
    records_dir = os.path.join(out_dir, "records")
    os.makedirs(records_dir, exist_ok=True)
    digest = hashlib.sha256()
    lines = []
    wanted = set()
    for index, (name, source, size, mtime_ns) in enumerate(entries):
        rid = FIRST_ID + index
        if latest is not None:
            mtime_ns = min(mtime_ns, latest)
        header = record_header(name, size, mtime_ns)
        path = os.path.join(records_dir, f"{rid}.bin")
        wanted.add(f"{rid}.bin")
        write_if_changed(path, lambda: _chunks(header, source), len(header) + size)
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(CHUNK), b""):
                digest.update(block)
        lines.append(f'{rid} RCDATA "{rc_path(path)}"\n')
    for stale in os.listdir(records_dir):
        if stale not in wanted:
            os.remove(os.path.join(records_dir, stale))
    text = ("// Payload records made by tools/pack_payload.py; do not edit.\n"
            f"// {len(entries)} records, digest {digest.hexdigest()}\n" + "".join(lines))
    data = text.encode("ascii")
    write_if_changed(os.path.join(out_dir, "payload.rc"), lambda: iter([data]), len(data))
    return len(entries)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--payload-dir", required=True, help="folder to pack")
    parser.add_argument("--out-dir", required=True, help="folder for records and payload.rc")
    args = parser.parse_args(argv)
    try:
        pack(args.payload_dir, args.out_dir)
    except (PackError, OSError) as error:
        print(f"pack_payload: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
