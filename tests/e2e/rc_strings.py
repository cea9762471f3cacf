"""Reads the string tables of a resource script (stubs/exestub/stub.rc), so
that the tests compare the stub's boxes with the texts the source asks for
instead of a copy of them.

Understands what the script uses: "#define NAME NUMBER", "LANGUAGE P, S"
with numbers or the LANG_* and SUBLANG_* names of the MinGW headers'
winnt.h, and STRINGTABLE blocks of `ID "text"` lines, with the resource
compiler's escapes (\\n, \\t, \\r, \\\\, \\", "" and \\x hex).
"""

import glob
import os
import re

_PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([\w/.]+)"', re.M)
_DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", re.M)
_LANGUAGE = re.compile(r"^\s*LANGUAGE\s+(\w+)\s*,\s*(\w+)\s*$")
_ENTRY = re.compile(r'^\s*(\w+)\s*,?\s*"(.*)"\s*$')

WINNT_H_CANDIDATES = ["/usr/share/mingw-w64/include/winnt.h",
                      "/usr/x86_64-w64-mingw32/include/winnt.h",
                      "/usr/i686-w64-mingw32/include/winnt.h"]


def make_langid(primary, sub):
    return (sub << 10) | primary


def _language_names():
    for path in WINNT_H_CANDIDATES + glob.glob("/usr/*mingw*/include/winnt.h"):
        try:
            with open(path, encoding="latin-1") as f:
                text = f.read()
        except OSError:
            continue
        return {name: int(value, 0) for name, value in _DEFINE.findall(text)
                if name.startswith(("LANG_", "SUBLANG_"))}
    raise RuntimeError("winnt.h of the MinGW headers not found")


def _unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"' and body[i + 1:i + 2] == '"':
            out.append('"')
            i += 2
        elif c == "\\" and i + 1 < len(body):
            e = body[i + 1]
            if e in "nrt":
                out.append({"n": "\n", "r": "\r", "t": "\t"}[e])
                i += 2
            elif e == "x":
                digits = re.match(r"[0-9A-Fa-f]{1,4}", body[i + 2:]).group(0)
                out.append(chr(int(digits, 16)))
                i += 2 + len(digits)
            else:
                out.append(e)
                i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_string_tables(path):
    """{langid: {string id: text}} of every STRINGTABLE in the script."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = _language_names()
    names.update({name: int(value, 0) for name, value in _DEFINE.findall(text)})
    # Project headers the script includes (the string ids live in one header
    # shared with the code), named from the top of the source tree, or of the
    # build's generated headers (the product version) when the build is known.
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(path))))
    roots = [top]
    if os.environ.get("OSTREL_BINARY_DIR"):
        roots.append(os.path.join(os.environ["OSTREL_BINARY_DIR"], "generated"))
    for header in _PROJECT_INCLUDE.findall(text):
        found = [os.path.join(root, header) for root in roots
                 if os.path.isfile(os.path.join(root, header))]
        if not found:
            raise FileNotFoundError("%s, included by %s, is in none of %s" % (header, path, roots))
        with open(found[0], encoding="utf-8") as f:
            names.update({name: int(value, 0) for name, value in _DEFINE.findall(f.read())})

    def number(token):
        if re.fullmatch(r"0x[0-9A-Fa-f]+|\d+", token):
            return int(token, 0)
        if token not in names:
            raise ValueError("unknown name %s in %s" % (token, path))
        return names[token]

    tables = {}
    language = make_langid(0, 0)
    in_table = in_block = False
    for line in text.splitlines():
        stripped = line.strip()
        match = _LANGUAGE.match(line)
        if match:
            language = make_langid(number(match.group(1)), number(match.group(2)))
        elif stripped == "STRINGTABLE" or stripped.startswith("STRINGTABLE "):
            in_table = True
        elif in_table and stripped in ("BEGIN", "{"):
            in_block = True
        elif in_block and stripped in ("END", "}"):
            in_table = in_block = False
        elif in_block:
            entry = _ENTRY.match(line)
            if entry:
                tables.setdefault(language, {})[number(entry.group(1))] = _unescape(entry.group(2))
    return tables


def lookup(tables, langid, string_id):
    """The text the resource loader picks for a user of |langid|: that
    language, else its primary language with the neutral sub-language."""
    for candidate in (langid, langid & 0x3FF):
        if string_id in tables.get(candidate, {}):
            return tables[candidate][string_id]
    raise KeyError("no string %d for language 0x%04X" % (string_id, langid))


def format_code(pattern, code):
    """FormatMessageW of |pattern| with the one insert %1!x! (lower-case
    hexadecimal). Other inserts are not expected in the stub's texts."""
    text = pattern.replace("%1!x!", "%x" % code)
    assert "%" not in text, "unexpected insert in %r" % pattern
    return text
