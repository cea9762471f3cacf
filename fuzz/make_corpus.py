#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs into fuzz/corpus/<name>/.

The seeds are small valid inputs, so that every run starts from inputs that
reach the deepest checks of each parser. The files are committed; run this
again only to change them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, file_name, data):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(data)


def signed_image(tag, magic=0x10B, long_form=False, content_length=0x20):
    """A minimal image: DOS header, PE signature, optional header magic, the
    certificate-table entry, one signature entry and the tag block."""
    pe = 0x40
    table = 0x100
    entry = pe + (0xA8 if magic == 0x20B else 0x98)
    image = bytearray(table)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, pe)
    image[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<H", image, pe + 0x18, magic)
    struct.pack_into("<I", image, entry, table)
    signature = b"\x30\x82" + struct.pack(">H", content_length) + b"\x06" * content_length
    block_at = (12 + content_length + 7) // 8 * 8
    cert = bytearray(struct.pack("<IHH", 0, 0x0200, 0x0002) + signature)
    cert += b"\0" * (block_at - len(cert))
    if long_form:
        cert += b"Oact" + struct.pack(">HH", 0, len(tag)) + tag
    else:
        cert += b"Oact" + struct.pack(">H", len(tag)) + tag
    struct.pack_into("<I", cert, 0, len(cert))
    return bytes(image + cert)


def payload_record(name, data):
    return (b"oRES" + b"\x01\0\0\0\0\0" + struct.pack("<QIH", 0x01D2C3B4A5968778, len(data), len(name))
            + name + data)


def report_ids(entries):
    ids = [e[0] for e in entries] + [0] * (20 - len(entries))
    counts = [e[1] for e in entries] + [0] * (20 - len(entries))
    return struct.pack("<I20I20H", len(entries), *ids, *counts)


def utf16(text):
    return text.encode("utf-16-le")


PREFERENCE_LINES = [
    b'user_pref("network.proxy.type", 1);',
    b'  user_pref ( "network.proxy.autoconfig_url" , "http://pac.example/p.pac" );',
    b'\tUSER_PREF("Network.Proxy.HTTP", "proxy.example"); // set by hand',
    b'user_pref("network.proxy.http_port", 8080);',
    b"user_pref(\"network.proxy.ssl\", 'secure.example');",
    b'user_pref("network.proxy.ssl_port",443)',
]


def main():
    write("tag_block", "short_tag_32", signed_image(b"brand=ABCD&lang=en"))
    write("tag_block", "long_tag_32", signed_image(b"brand=WXYZ", long_form=True, content_length=0x1234))
    write("tag_block", "short_tag_64", signed_image(b"brand=ABCD", magic=0x20B))
    write("tag_block", "empty_tag_32", signed_image(b"", long_form=True))

    write("payload_record", "top_level", payload_record(b".\\OstrelUpdater.exe", b"MZ\x90\0program"))
    write("payload_record", "nested", payload_record(b"2.4.1601.7122\\HTML\\x.css", b"body { }\n"))
    write("payload_record", "empty_data", payload_record(b"2.4.1601.7122/en/empty.mui", b""))
    write("payload_record", "bare_name", b"2.4.1601.7122\\ja\\resources.mui")

    one = report_ids([(0x0E41DB6B, 2)])
    full = report_ids([(0x1000 + i, i + 1) for i in range(20)])
    write("report_ids_record", "one_id", one)
    write("report_ids_record", "merge_into_one", one + report_ids([(0x0E41DB6B, 3), (7, 1)]) + b"\x01\x81\x01")
    write("report_ids_record", "merge_into_full", full + report_ids([(0x1003, 1), (0x0E41DB6B, 1)]) + b"\x02")

    write("command_line", "stub", utf16('"C:\\Program Files\\stub.exe" -tag=brand=ABCD  -hidden'))
    write("command_line", "quotes_and_escapes", utf16('a\\"b "c d" \\\\ e\t "open \\'))
    write("command_line", "single_argument", utf16('"brand=AB CD"\\\\x\\"y'))
    write("command_line", "ends_at_nul", utf16('-tag=a b\0 c'))

    for index, line in enumerate(PREFERENCE_LINES):
        write("pattern_matcher", "preference_%d" % index, bytes([index]) + line)
    write("pattern_matcher", "dialect", b"\x06^{\\w}\\b*[^a-c]+(x|yz)?{\\q}.\\d*\0Word\t zz\"quoted\"!1")
    write("pattern_matcher", "abbreviations", b"\x07{\\a\\c\\h\\z}\\n{\\b}\0a1bF09\r\n ")

    prefs = (b'# Mozilla User Preferences\r\n\r\n'
             b'user_pref("browser.startup.homepage", "about:home");\r\n'
             + b"\r\n".join(PREFERENCE_LINES) + b'\r\n'
             b'// user_pref("network.proxy.http", "commented.example");\n'
             b'user_pref("network.proxy.http", "later.example");')
    write("prefs_file", "crlf_no_final_line_feed", prefs)
    write("prefs_file", "long_line", b'user_pref("network.proxy.http", "' + b"x" * 1100 + b'");\n'
          + b'user_pref("network.proxy.type", 5);\r')
    write("prefs_file", "utf16", b"\xff\xfe" + 'user_pref("network.proxy.type", 1);\r\n'.encode("utf-16-le"))

    write("query_escape", "hostile_error_info", struct.pack("<H", 1017) + utf16("a&ec=0&x=1#frag %41"))
    write("query_escape", "cut_in_characters", struct.pack("<H", 13) + utf16("\u00e9\u20ac\U0001f600x"))
    write("query_escape", "lone_surrogates", struct.pack("<H", 4) + b"\x3d\xd8x\0\x00\xde")
    write("query_escape", "unreserved", struct.pack("<H", 3) + utf16("2.4.1601.7122_AZaz-~"))


if __name__ == "__main__":
    main()
