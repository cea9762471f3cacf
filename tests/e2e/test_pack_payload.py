"""The payload packer (tools/pack_payload.py): record layout, order, rebuild
behaviour and refusals. Pure Python; the records' extraction under Wine is
tested in tests/exestub/payload_test.cc.
"""

import datetime
import os
import struct
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get(
    "OSTREL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PACKER = os.path.join(SOURCE_DIR, "tools", "pack_payload.py")


def pack(payload, out, source_date_epoch=None):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if source_date_epoch is not None:
        env["SOURCE_DATE_EPOCH"] = source_date_epoch
    return subprocess.run([sys.executable, PACKER, "--payload-dir", str(payload),
                           "--out-dir", str(out)], capture_output=True, text=True, timeout=600,
                          env=env)


def write(root, relative, data=b""):
    path = os.path.join(str(root), *relative.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def parse(path):
    """(header fields, name, data) of one record file."""
    with open(path, "rb") as f:
        raw = f.read()
    magic, reserved, mtime, size, name_length = struct.unpack_from("<4s6sQIH", raw)
    name = raw[24:24 + name_length]
    data = raw[24 + name_length:]
    assert len(data) == size
    return magic, reserved, mtime, name, data


def rc_lines(out):
    with open(os.path.join(str(out), "payload.rc"), encoding="ascii") as f:
        return [line.rstrip("\n") for line in f if not line.startswith("//")]


def names(out):
    result = []
    for line in rc_lines(out):
        rid, kind, quoted = line.split(" ", 2)
        assert kind == "RCDATA"
        record = quoted.strip('"')
        assert os.path.isabs(record)
        assert os.path.basename(record) == rid + ".bin"
        result.append((int(rid), parse(record)[3].decode("ascii")))
    return result


def test_order_prefix_and_ids(tmp_path):
    payload, out = tmp_path / "payload", tmp_path / "out"
    for relative in ["a.txt", "B.txt", "2.4.1601.7122/de/s.mui", "2.4.1601.7122/HTML/x.css",
                     "Z/y", "2.4.1601.7122/OstrelUpdaterSetup.exe"]:
        write(payload, relative, relative.encode())
    result = pack(payload, out)
    assert result.returncode == 0, result.stderr
    # Byte order of the stored names: "." < digits < upper case < lower case.
    assert names(out) == [
        (1001, ".\\B.txt"),
        (1002, ".\\a.txt"),
        (1003, "2.4.1601.7122\\HTML\\x.css"),
        (1004, "2.4.1601.7122\\OstrelUpdaterSetup.exe"),
        (1005, "2.4.1601.7122\\de\\s.mui"),
        (1006, "Z\\y"),
    ]
    # The same folder packed elsewhere gives the same records.
    again = tmp_path / "again"
    assert pack(payload, again).returncode == 0
    for rid in range(1001, 1007):
        with open(out / "records" / f"{rid}.bin", "rb") as a, \
             open(again / "records" / f"{rid}.bin", "rb") as b:
            assert a.read() == b.read()


def test_record_bytes(tmp_path):
    payload, out = tmp_path / "payload", tmp_path / "out"
    data = bytes(range(256)) * 3
    path = write(payload, "2.4.1601.7122/HTML/page.html", data)
    empty = write(payload, "empty.dat")
    # 2020-09-13 12:26:40.1234567 UTC, to the 100 ns.
    mtime_ns = 1600000000123456700
    os.utime(path, ns=(mtime_ns, mtime_ns))
    os.utime(empty, ns=(0, 0))
    assert pack(payload, out).returncode == 0

    with open(out / "records" / "1002.bin", "rb") as f:
        raw = f.read()
    name = b"2.4.1601.7122\\HTML\\page.html"
    assert raw[:4] == b"oRES"
    assert raw[4:10] == b"\x01\x00\x00\x00\x00\x00"
    since_1601 = datetime.datetime(2020, 9, 13, 12, 26, 40) - datetime.datetime(1601, 1, 1)
    expected_filetime = (since_1601.days * 86400 + since_1601.seconds) * 10**7 + 1234567
    assert struct.unpack_from("<Q", raw, 10)[0] == expected_filetime
    assert struct.unpack_from("<I", raw, 18)[0] == len(data)
    assert struct.unpack_from("<H", raw, 22)[0] == len(name)
    assert raw[24:24 + len(name)] == name
    assert raw[24 + len(name):] == data
    assert len(raw) == 24 + len(name) + len(data)

    magic, reserved, filetime, name, data = parse(out / "records" / "1001.bin")
    assert name == b".\\empty.dat" and data == b""
    assert filetime == 116444736000000000  # 1970-01-01 as a FILETIME


def test_source_date_epoch_caps_the_record_times(tmp_path):
    payload = tmp_path / "payload"
    # 2001-09-09 01:46:40 UTC and 2020-09-13 12:26:40 UTC, around the cap.
    old = write(payload, "old.txt", b"o")
    new = write(payload, "new.txt", b"n")
    os.utime(old, ns=(1000000000 * 10**9, 1000000000 * 10**9))
    os.utime(new, ns=(1600000000 * 10**9 + 5, 1600000000 * 10**9 + 5))
    # FILETIMEs: 2001-09-09 01:46:40, 2009-02-13 23:31:30, 2020-09-13 12:26:40.
    filetime_2001 = 126444736000000000
    filetime_2009 = 128790414900000000
    filetime_2020 = 132444736000000000
    cases = [
        ("unset", None, filetime_2020, filetime_2001),
        ("between the two", "1234567890", filetime_2009, filetime_2001),
        ("after both", "1700000000", filetime_2020, filetime_2001),
        ("zero", "0", 116444736000000000, 116444736000000000),
    ]
    for label, epoch, expected_new, expected_old in cases:
        out = tmp_path / ("out-" + label.replace(" ", "-"))
        result = pack(payload, out, epoch)
        assert result.returncode == 0, (label, result.stderr)
        got = (parse(out / "records" / "1001.bin")[2], parse(out / "records" / "1002.bin")[2])
        assert got == (expected_new, expected_old), label

    for bad in ["", "-1", "1e9", "12 ", "\u0661"]:
        result = pack(payload, tmp_path / "refused", bad)
        assert result.returncode == 2, bad
        assert "SOURCE_DATE_EPOCH" in result.stderr, bad


def test_outputs_change_only_with_the_payload(tmp_path):
    payload, out = tmp_path / "payload", tmp_path / "out"
    write(payload, "a.txt", b"a")
    write(payload, "sub/b.txt", b"b")
    write(payload, "sub/c.txt", b"c")
    assert pack(payload, out).returncode == 0
    files = [out / "payload.rc"] + [out / "records" / f"{rid}.bin" for rid in (1001, 1002, 1003)]
    past = 1000000000 * 10**9
    for f in files:
        os.utime(f, ns=(past, past))

    assert pack(payload, out).returncode == 0
    assert all(os.stat(f).st_mtime_ns == past for f in files)

    # A changed file rewrites its record and the script (whose digest changes,
    # so that the build recompiles it); the other records stay.
    with open(out / "payload.rc") as f:
        old_rc = f.read()
    b = write(payload, "sub/b.txt", b"bigger b")
    assert pack(payload, out).returncode == 0
    changed = [f.name for f in files if os.stat(f).st_mtime_ns != past]
    assert changed == ["payload.rc", "1002.bin"]
    assert parse(out / "records" / "1002.bin")[4] == b"bigger b"
    with open(out / "payload.rc") as f:
        assert f.read() != old_rc

    # A removed file takes its record away; no stale record stays behind.
    os.remove(b)
    assert pack(payload, out).returncode == 0
    assert names(out) == [(1001, ".\\a.txt"), (1002, "sub\\c.txt")]
    assert sorted(os.listdir(out / "records")) == ["1001.bin", "1002.bin"]


def test_name_length_limit(tmp_path):
    payload, out = tmp_path / "payload", tmp_path / "out"
    folder = "d" * 200
    write(payload, folder + "/" + "f" * 58)  # 200 + 1 + 58 = 259 bytes
    assert pack(payload, out).returncode == 0
    assert len(names(out)[0][1]) == 259
    write(payload, folder + "/" + "g" * 59)  # 260 bytes
    result = pack(payload, tmp_path / "out2")
    assert result.returncode == 2
    assert "260 bytes" in result.stderr and "g" * 59 in result.stderr
    # A top-level name counts its ".\" prefix.
    payload2 = tmp_path / "payload2"
    write(payload2, "t" * 255)  # stored as 257 bytes: fine
    assert pack(payload2, tmp_path / "out3").returncode == 0


@pytest.mark.parametrize("relative,message", [
    ("caf\u00e9.txt", "not ASCII"),
    ("sub/\u00fcber/x", "not ASCII"),
    ("a:b", "forbids"),
    ("back\\slash", "forbids"),
    ("what?", "forbids"),
    ("nul.txt", "device name"),
    ("sub/COM1", "device name"),
    ("trailing.", "dot or space"),
    ("trailing ", "dot or space"),
])
def test_refused_names(tmp_path, relative, message):
    payload = tmp_path / "payload"
    write(payload, "fine.txt", b"x")
    write(payload, relative, b"x")
    result = pack(payload, tmp_path / "out")
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "out" / "payload.rc").exists()


def test_names_that_collide_on_windows(tmp_path):
    payload = tmp_path / "payload"
    write(payload, "Setup.exe", b"1")
    write(payload, "setup.EXE", b"2")
    result = pack(payload, tmp_path / "out")
    assert result.returncode == 2 and "same file" in result.stderr

    payload2 = tmp_path / "payload2"
    write(payload2, "html", b"file")
    write(payload2, "HTML/x.css", b"in a folder of the same name")
    result = pack(payload2, tmp_path / "out2")
    assert result.returncode == 2 and "folder" in result.stderr


def test_file_of_4_gib_is_refused(tmp_path):
    payload = tmp_path / "payload"
    big = write(payload, "big.bin")
    os.truncate(big, 1 << 32)  # sparse: takes no room
    result = pack(payload, tmp_path / "out")
    assert result.returncode == 2 and "4 GiB" in result.stderr


def test_more_files_than_ids(tmp_path):
    payload = tmp_path / "payload"
    folder = payload / "many"
    folder.mkdir(parents=True)
    for i in range(65535 - 1001 + 2):  # one more than ids 1001..65535
        open(folder / str(i), "wb").close()
    result = pack(payload, tmp_path / "out")
    assert result.returncode == 2 and "64536 files" in result.stderr


def test_other_refusals_and_warnings(tmp_path):
    result = pack(tmp_path / "missing", tmp_path / "out")
    assert result.returncode == 2 and "not a folder" in result.stderr

    payload = tmp_path / "payload"
    write(payload, "a.txt", b"a")
    os.mkfifo(payload / "pipe")
    result = pack(payload, tmp_path / "out")
    assert result.returncode == 2 and "not a regular file" in result.stderr
    os.remove(payload / "pipe")

    # Empty folders cannot be carried: said, not skipped silently.
    (payload / "empty").mkdir()
    result = pack(payload, tmp_path / "out")
    assert result.returncode == 0 and "empty folder" in result.stderr
    assert names(tmp_path / "out") == [(1001, ".\\a.txt")]
