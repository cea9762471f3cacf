"""The tag stamper on real signed executables, checked with osslsigncode and
with the stub's own tag reader running under Wine (tests/support/print_tag).

Environment (set by CTest): OSTREL_STUB (the stub of this build),
OSTREL_TARGET_BITS (its bitness), OSTREL_SOURCE_DIR, OSTREL_TEST_BIN, OSTREL_WINE, WINEPREFIX.
"""

import os
import struct
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get(
    "OSTREL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
STAMP_TAG = os.path.join(SOURCE_DIR, "tools", "stamp_tag.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import stamp_tag  # noqa: E402  (for the offsets of the files it writes)


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=300, **kwargs)


def stamp(*args):
    return run(sys.executable, STAMP_TAG, *args)


def verify(ca, path):
    result = run("osslsigncode", "verify", "-CAfile", ca, path)
    return result.returncode == 0, result.stdout + result.stderr


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tag")
    key, cert = str(folder / "k.pem"), str(folder / "c.pem")
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
               "-out", cert, "-days", "30", "-subj", "/CN=Ostrel Test")
    assert made.returncode == 0, made.stderr
    return {"folder": folder, "key": key, "cert": cert}


def sign(work, source, name):
    out = str(work["folder"] / name)
    signed = run("osslsigncode", "sign", "-certs", work["cert"], "-key", work["key"],
                 "-in", source, "-out", out)
    assert signed.returncode == 0, signed.stdout + signed.stderr
    return out


# Bits of this build's programs (32 or 64), and the compiler of a small
# program of the other kind, so that both image layouts are stamped.
TARGET_BITS = int(os.environ.get("OSTREL_TARGET_BITS", "64"))
OTHER_BITS = 96 - TARGET_BITS
OTHER_COMPILER = {32: "i686-w64-mingw32-gcc", 64: "x86_64-w64-mingw32-gcc"}[OTHER_BITS]
BITS = {"stub": TARGET_BITS, "small": OTHER_BITS}


@pytest.fixture(scope="module")
def unsigned_images(work):
    """The stub of this build and a small program of the other bitness."""
    stub = os.environ.get("OSTREL_STUB")
    assert stub and os.path.isfile(stub), "OSTREL_STUB must name the built stub"
    source = work["folder"] / "small.c"
    source.write_text("int main(void) { return 0; }\n")
    small = str(work["folder"] / "small.exe")
    built = run(OTHER_COMPILER, "-O2", "-s", str(source), "-o", small)
    assert built.returncode == 0, built.stderr
    return {"stub": stub, "small": small}


@pytest.fixture(scope="module")
def signed(work, unsigned_images):
    return {kind: sign(work, path, kind + "-signed.exe") for kind, path in unsigned_images.items()}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def print_tag(path):
    """Runs the stub's reader on |path| under Wine: (exit code, stdout bytes)."""
    env = dict(os.environ)
    # The reader converts from the ANSI code page; Wine takes it from the
    # locale, and C.UTF-8 gives Windows-1252.
    env["LANG"] = "C.UTF-8"
    for name in ("LC_ALL", "LC_CTYPE"):
        env.pop(name, None)
    program = os.path.join(os.environ["OSTREL_TEST_BIN"], "print_tag.exe")
    result = subprocess.run([os.environ.get("OSTREL_WINE", "/usr/lib/wine/wine64"), program,
                             wine_path(path)], capture_output=True, timeout=300, env=env)
    return result.returncode, result.stdout


@pytest.mark.parametrize("kind", ["stub", "small"])
@pytest.mark.parametrize("long_form", [False, True])
def test_stamped_file_keeps_a_valid_signature(work, signed, kind, long_form):
    source = signed[kind]
    out = str(work["folder"] / ("%s-%s.exe" % (kind, "long" if long_form else "short")))
    tag = "brand=OSTR&lang=de&x=%s" % kind
    result = stamp("stamp", "--tag", tag, *(["--long-form"] if long_form else []), source, out)
    assert result.returncode == 0, result.stderr

    ok, text = verify(work["cert"], out)
    assert ok, text
    assert "invalid PE checksum" not in text

    shown = stamp("show", out)
    assert (shown.returncode, shown.stdout) == (0, tag + "\n")

    # Only the checksum, the certificate-table entry and the table change,
    # and the block sits where the reader looks for it.
    before, after = read_bytes(source), read_bytes(out)
    image = stamp_tag.Image(after)
    assert image.bits == BITS[kind]
    c = image.cert_offset
    assert after[c:c + 4] == struct.pack("<I", image.cert_size)
    assert c + image.cert_size == len(after) and len(after) % 8 == 0

    def masked(data):
        data = bytearray(data[:c])
        data[image.checksum_offset:image.checksum_offset + 4] = b"\0" * 4
        data[image.cert_entry:image.cert_entry + 8] = b"\0" * 8
        return bytes(data)

    assert masked(before) == masked(after)
    block = c + image.signature_end()
    assert after[c + 8:block] == before[c + 8:block]
    encoded = tag.encode()
    expected = (b"Oact" + struct.pack(">HH", 0, len(encoded)) if long_form
                else b"Oact" + struct.pack(">H", len(encoded))) + encoded
    assert after[block:block + len(expected)] == expected
    assert after[block + len(expected):].strip(b"\0") == b""

    # The check is not vacuous: a changed code byte breaks the signature.
    broken = bytearray(after)
    broken[0x400] ^= 0xFF
    broken_path = out + ".broken.exe"
    with open(broken_path, "wb") as f:
        f.write(broken)
    assert not verify(work["cert"], broken_path)[0]


@pytest.mark.parametrize("kind", ["stub", "small"])
def test_restamping_replaces_the_tag(work, signed, kind):
    first = str(work["folder"] / (kind + "-first.exe"))
    fresh = str(work["folder"] / (kind + "-fresh.exe"))
    assert stamp("stamp", "--tag", "brand=" + "L" * 300, "--long-form", signed[kind],
                 first).returncode == 0
    # In place, shorter and in the other form.
    result = stamp("stamp", "--tag", "brand=B", first, first)
    assert result.returncode == 0, result.stderr
    assert stamp("show", first).stdout == "brand=B\n"
    assert verify(work["cert"], first)[0]
    # Exactly what stamping the signed original gives: nothing of the old tag is left.
    assert stamp("stamp", "--tag", "brand=B", signed[kind], fresh).returncode == 0
    assert read_bytes(first) == read_bytes(fresh)


def test_refusals(work, unsigned_images, signed):
    folder = work["folder"]
    text_file = folder / "notes.txt"
    text_file.write_text("MZ is not enough to be an executable\n")
    other_der = bytearray(read_bytes(signed["stub"]))
    image = stamp_tag.Image(bytes(other_der))
    other_der[image.cert_offset + 9] = 0x83  # a three-byte DER length
    other_der_path = folder / "other-der.exe"
    other_der_path.write_bytes(bytes(other_der))
    trailing = folder / "trailing.exe"
    trailing.write_bytes(read_bytes(signed["stub"]) + b"\1" * 8)

    cases = [
        (["--tag", "x", unsigned_images["stub"]], "not signed"),
        (["--tag", "x", str(text_file)], "not a PE file"),
        (["--tag", "x", str(other_der_path)], "30 82"),
        (["--tag", "x", str(trailing)], "does not end the file"),
        (["--tag", "x", str(folder / "missing.exe")], "cannot read"),
        (["--tag", "y" * 65536, signed["stub"]], "at most 65535"),
        (["--tag", "brand=\u4e2d", signed["stub"]], "cannot be encoded"),
    ]
    for args, message in cases:
        out = folder / "refused.exe"
        result = stamp("stamp", *args, str(out))
        assert result.returncode == 2, (args[:2], result.stderr)
        assert message in result.stderr, (args[:2], result.stderr)
        assert not out.exists()

    # The longest tag that fits, in both forms.
    out = str(folder / "longest.exe")
    for form in ([], ["--long-form"]):
        assert stamp("stamp", "--tag", "y" * 65535, *form, signed["stub"], out).returncode == 0
        assert stamp("show", out).stdout == "y" * 65535 + "\n"
        assert verify(work["cert"], out)[0]

    for path in (unsigned_images["stub"], signed["stub"]):
        shown = stamp("show", path)
        assert shown.returncode == 1 and "no tag" in shown.stderr
    assert stamp("show", str(text_file)).returncode == 2


@pytest.mark.parametrize("tag,long_form,printed", [
    ("brand=OSTR&lang=en", False, "brand=OSTR&lang=en"),
    ("brand=LONG", True, "brand=LONG"),
    ("", False, ""),
    ("brand=caf\u00e9\u20ac", False, "brand=caf\u00e9\u20ac"),
    ("z" * 4000, True, "z" * 4000),
])
def test_stub_reader_reads_the_stamped_tag(work, signed, tag, long_form, printed):
    out = str(work["folder"] / "read.exe")
    args = ["stamp", "--tag", tag] + (["--long-form"] if long_form else [])
    assert stamp(*args, signed["stub"], out).returncode == 0
    assert print_tag(out) == (0, (printed + "\n").encode("utf-8"))


def test_stub_reader_without_a_tag(work, unsigned_images, signed):
    assert print_tag(signed["stub"])[0] == 1
    assert print_tag(unsigned_images["stub"])[0] == 1
    assert print_tag(str(work["folder"] / "missing.exe"))[0] == 2
