#!/usr/bin/env python3
"""Stamps a download tag into a signed executable, or shows the tag it carries.

Usage:
  stamp_tag.py stamp --tag TEXT [--long-form] [--encoding NAME] IN.exe OUT.exe
      Writes TEXT as the tag of a copy of the Authenticode-signed IN.exe to
      OUT.exe (OUT may be IN: the file is replaced only once the new one is
      complete). A tag that is already there is replaced. The signature stays
      valid (osslsigncode verify passes). Exit code 0, or 2 with a message on
      stderr when the input is refused: not a PE file, not signed, a signature
      whose DER form does not start 0x30 0x82, a certificate table that is not
      the last thing in the file, or a tag longer than 65535 bytes.
  stamp_tag.py show [--encoding NAME] FILE.exe
      Prints the tag followed by a newline; exit code 0. Without a tag it says
      so on stderr with exit code 1; an unreadable or non-PE file gives 2.

TEXT is encoded with --encoding (default cp1252, the Western ANSI code page
the stub converts the tag from); a character it cannot encode is refused.

Where the tag goes (offsets from the start of the file):
  PE + 0x98 (32-bit image) or PE + 0xA8 (64-bit): certificate table offset C
  and size S (data-directory entry 4).
  C + 8: 0x30 0x82 and L, big-endian: the signature's DER SEQUENCE.
  C + roundup8(12 + L): the block "Oact", a 2-byte big-endian length and the
  tag (short form); or "Oact", length 0, a 2-byte big-endian long_length and
  the tag (--long-form, always used for an empty tag, since a length of 0
  announces the long form).

Why the signature stays valid: the Authenticode hash skips the PE checksum,
the certificate-table directory entry and the certificate table itself. The
block is appended inside the table, right after the signature data: the
first WIN_CERTIFICATE's dwLength and the directory entry's size grow to cover
it, padded with zeros to a multiple of 8 bytes as the table's format asks.
The PE checksum (which no hash covers) is recomputed when the input carried
one, so that the file stays consistent for tools that check it.
"""

import argparse
import os
import struct
import sys
import tempfile

MAGIC = b"Oact"
MAX_TAG_LENGTH = 0xFFFF
MAGIC_32 = 0x10B
MAGIC_64 = 0x20B
# From the PE signature: optional header magic, checksum, number of
# data-directory entries and the certificate-table entry.
OFFSETS = {
    MAGIC_32: {"checksum": 0x58, "dir_count": 0x74, "cert_entry": 0x98},
    MAGIC_64: {"checksum": 0x58, "dir_count": 0x84, "cert_entry": 0xA8},
}
CERT_TABLE_DIR_INDEX = 4


class Refused(Exception):
    """The input cannot be stamped or read; the message says why."""


def roundup8(n):
    return (n + 7) & ~7


class Image:
    """The parts of a PE file the tag lives in, checked against its size."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise Refused("not a PE file (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if pe + 0x18 + 2 > len(data) or data[pe:pe + 4] != b"PE\0\0":
            raise Refused("not a PE file (no PE signature)")
        magic = struct.unpack_from("<H", data, pe + 0x18)[0]
        if magic not in OFFSETS:
            raise Refused("unknown optional header magic 0x%X" % magic)
        offsets = OFFSETS[magic]
        if pe + offsets["cert_entry"] + 8 > len(data):
            raise Refused("truncated PE headers")
        dir_count = struct.unpack_from("<I", data, pe + offsets["dir_count"])[0]
        self.bits = 32 if magic == MAGIC_32 else 64
        self.checksum_offset = pe + offsets["checksum"]
        self.cert_entry = pe + offsets["cert_entry"]
        if dir_count <= CERT_TABLE_DIR_INDEX:
            self.cert_offset, self.cert_size = 0, 0
        else:
            self.cert_offset, self.cert_size = struct.unpack_from("<II", data, self.cert_entry)

    def signature_end(self):
        """Offset of the tag block from the certificate table, roundup8(12 + L).

        Raises Refused unless the file is signed in the form the stub reads.
        """
        data, c = self.data, self.cert_offset
        if c == 0:
            raise Refused("file is not signed (no certificate table)")
        if c + 12 > len(data):
            raise Refused("certificate table lies past the end of the file")
        der = data[c + 8:c + 10]
        if der != b"\x30\x82":
            raise Refused("signature data does not start with 30 82 (a DER SEQUENCE with a "
                          "two-byte length) but with %s" % der.hex(" "))
        length = struct.unpack_from(">H", data, c + 10)[0]
        return roundup8(12 + length)

    def find_tag(self):
        """The tag's bytes, or None; reads only inside the file, like the stub."""
        try:
            block = self.cert_offset + self.signature_end()
        except Refused:
            return None
        data = self.data
        if data[block:block + 4] != MAGIC or block + 6 > len(data):
            return None
        length = struct.unpack_from(">H", data, block + 4)[0]
        start = block + 6
        if length == 0:
            if block + 8 > len(data):
                return None
            length = struct.unpack_from(">H", data, block + 6)[0]
            start = block + 8
        if start + length > len(data):
            return None
        return data[start:start + length]


def pe_checksum(data, checksum_offset):
    """The PE image checksum: the 16-bit words of the file (the checksum field
    counting as zero) added with end-around carry, plus the file size."""
    padded = data + (b"\0" if len(data) % 2 else b"")
    words = struct.unpack("<%dH" % (len(padded) // 2), padded)
    skip = checksum_offset // 2
    total = sum(words) - words[skip] - words[skip + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def tag_block(tag, long_form):
    if len(tag) > MAX_TAG_LENGTH:
        raise Refused("tag is %d bytes long; at most %d fit" % (len(tag), MAX_TAG_LENGTH))
    if long_form or not tag:
        block = MAGIC + struct.pack(">HH", 0, len(tag)) + tag
    else:
        block = MAGIC + struct.pack(">H", len(tag)) + tag
    return block + b"\0" * (roundup8(len(block)) - len(block))


def stamp(data, tag, long_form=False):
    """A copy of the signed image |data| whose tag is |tag| (bytes)."""
    block = tag_block(tag, long_form)
    image = Image(data)
    sig_end = image.signature_end()
    c, size = image.cert_offset, image.cert_size
    if c % 8:
        raise Refused("certificate table at 0x%X is not 8-byte aligned" % c)
    if c + size != len(data):
        raise Refused("certificate table (0x%X, %d bytes) does not end the file (%d bytes)"
                      % (c, size, len(data)))
    first_entry = struct.unpack_from("<I", data, c)[0]
    if first_entry < 12 or roundup8(first_entry) != size or sig_end > size:
        raise Refused("certificate table does not hold exactly one signature entry")
    # What follows the signature may only be padding or an earlier tag block:
    # anything else is not ours to overwrite.
    rest = data[c + sig_end:]
    if rest and not rest.startswith(MAGIC) and rest.strip(b"\0"):
        raise Refused("unknown data follows the signature in the certificate table")

    new_size = sig_end + len(block)
    out = bytearray(data[:c + sig_end])
    out += block
    struct.pack_into("<I", out, c, new_size)  # WIN_CERTIFICATE.dwLength
    struct.pack_into("<II", out, image.cert_entry, c, new_size)
    if struct.unpack_from("<I", out, image.checksum_offset)[0]:
        struct.pack_into("<I", out, image.checksum_offset,
                         pe_checksum(bytes(out), image.checksum_offset))
    return bytes(out)


def encode_tag(text, encoding):
    try:
        return text.encode(encoding)
    except UnicodeEncodeError as e:
        raise Refused("tag cannot be encoded in %s: %s" % (encoding, e))
    except LookupError:
        raise Refused("unknown encoding %s" % encoding)


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise Refused("cannot read %s: %s" % (path, e.strerror or e))


def write_file(path, data, mode_from):
    """Writes |path| through a temporary file beside it, so that a failure
    never leaves a half-written executable (and IN may equal OUT)."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".stamp_tag.", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, os.stat(mode_from).st_mode & 0o7777)
        os.replace(temp, path)
    except OSError as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise Refused("cannot write %s: %s" % (path, e.strerror or e))


def command_stamp(args):
    tag = encode_tag(args.tag, args.encoding)
    data = stamp(read_file(args.input), tag, args.long_form)
    write_file(args.output, data, args.input)
    return 0


def command_show(args):
    tag = Image(read_file(args.file)).find_tag()
    if tag is None:
        print("%s: no tag" % args.file, file=sys.stderr)
        return 1
    sys.stdout.write(tag.decode(args.encoding, errors="backslashreplace") + "\n")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("stamp", help="write a tag into a signed executable")
    p.add_argument("--tag", required=True, help="the tag text")
    p.add_argument("--long-form", action="store_true",
                   help="write length 0 and a long_length field")
    p.add_argument("--encoding", default="cp1252", help="encoding of the tag (cp1252)")
    p.add_argument("input", metavar="IN.exe")
    p.add_argument("output", metavar="OUT.exe")
    p.set_defaults(run=command_stamp)
    p = commands.add_parser("show", help="print the tag of an executable")
    p.add_argument("--encoding", default="cp1252", help="encoding of the tag (cp1252)")
    p.add_argument("file", metavar="FILE.exe")
    p.set_defaults(run=command_show)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except Refused as e:
        print("stamp_tag: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
