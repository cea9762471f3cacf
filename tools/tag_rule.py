"""Which download tags the stub accepts: the one place the release tools
decide it, kept in step with stubs/exestub/command_line.cc and the stub
driver (stub_driver.cc), which refuse any other tag with outcome 13.

The stub takes the tag from its file (or from -tag=), URL-unescapes it when
it starts with "{ESC}", and puts the result unquoted into the setup's and the
updater's command lines after "-extra". It accepts the result when it is
empty (no -extra at all) or when
  - every character is printable ASCII (0x20 to 0x7E), and
  - it is one argument by the stub's own count (is_single_argument: no blank
    outside double quotes, no quote left open, no backslash at the end), and
    alone after a program's name it splits (CommandLineToArgvW) into
    exactly one argument, and
  - each command line it builds splits into exactly the arguments meant,
    that one argument among them, and
  - each command line fits the stub's buffer on any machine: the updater's
    holds the work folder, which may be as long as a path that still leaves
    room for the setup inside it.

    refusal(tag)  -> None when the stub accepts |tag|, else the reason (text)
    stub_extra(tag) -> the text the stub puts after -extra, or None when the
                       unescaping fails
    split_arguments(text) -> the arguments of a command line's parameter part
    is_single_argument(text) -> the stub's own count, before any splitting
"""

import os
import string

ESCAPE_MARKER = "{ESC}"
# Limits of the stub's buffers, in characters without the terminator.
MAX_COMMAND_LENGTH = 2082
MAX_PATH_LENGTH = 259
MAX_UNESCAPED_LENGTH = 2084
# The product version, from the one line of VERSION at the top of the
# source tree: the setup sits in the folder of that name.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "VERSION")) as f:
    PRODUCT_VERSION = f.readline().strip()
SETUP_RELATIVE_PATH = "\\%s\\OstrelUpdaterSetup.exe" % PRODUCT_VERSION
# The longest work folder the stub can run with: the setup's path in it
# must still be a path it can form.
LONGEST_WORK_DIR = "C:\\" + "w" * (MAX_PATH_LENGTH - len(SETUP_RELATIVE_PATH) - 3)
SETUP_START_CANCELLED = "-2143158244"

# The command lines that carry the tag, as (name, words before it, words
# after it); the stub forms each of them, each with the longest options.
COMMANDS = [
    ("setup", ["-install", "-hidden", "-extra"], []),
    ("updater after a cancelled setup", ["-call", "-extra"], ["-error", SETUP_START_CANCELLED]),
    ("updater", ["-trampoline", "-t", '"%s"' % LONGEST_WORK_DIR, "-extra"], ["-minimum_ui"]),
]

PRINTABLE_ASCII = set(chr(c) for c in range(0x20, 0x7F))
HEX_DIGITS = set(string.hexdigits)


def unescape_url(text):
    """%XX (two hexadecimal digits) becomes the character XX; everything else
    stays. None when the result does not fit the stub's buffer."""
    out = []
    i = 0
    while i < len(text):
        if text[i] == "%" and i + 2 < len(text) and text[i + 1] in HEX_DIGITS \
                and text[i + 2] in HEX_DIGITS:
            out.append(chr(int(text[i + 1:i + 3], 16)))
            i += 3
        else:
            out.append(text[i])
            i += 1
    result = "".join(out)
    return result if len(result) <= MAX_UNESCAPED_LENGTH else None


def stub_extra(tag):
    if tag.startswith(ESCAPE_MARKER):
        return unescape_url(tag[len(ESCAPE_MARKER):])
    return tag


def split_arguments(text):
    """Splits the parameters of a command line (what follows the program's
    name) the way CommandLineToArgvW does: blanks and tabs outside double
    quotes separate; 2n backslashes before a quote give n backslashes and
    the quote counts, 2n+1 give n and a literal quote; other backslashes are
    literal. Counted quotes open and close quoting; inside quotes, two more
    quotes give one literal quote and end the quoting."""
    args = []
    current = None
    quotes = 0
    backslashes = 0
    i = 0
    while i < len(text):
        c = text[i]
        if c in " \t" and quotes == 0:
            if current is not None:
                args.append("".join(current))
                current = None
            backslashes = 0
            i += 1
            continue
        if current is None:
            current = []
        if c == "\\":
            current.append(c)
            backslashes += 1
            i += 1
            continue
        if c != '"':
            current.append(c)
            backslashes = 0
            i += 1
            continue
        if backslashes % 2 == 0:
            del current[len(current) - backslashes // 2:]
            quotes += 1
        else:
            del current[len(current) - backslashes // 2 - 1:]
            current.append('"')
        backslashes = 0
        i += 1
        while i < len(text) and text[i] == '"':
            quotes += 1
            if quotes == 3:
                current.append('"')
                quotes = 0
            i += 1
        if quotes == 2:
            quotes = 0
    if current is not None:
        args.append("".join(current))
    return args


def is_single_argument(text):
    """The stub's first check: not empty, printable ASCII, no blank outside
    double quotes, no quote left open, no backslash at the end. A backslash
    pairs with a backslash or a quote after it (neither then counts); before
    anything else it changes nothing."""
    if not text:
        return False
    in_quotes = False
    i = 0
    while i < len(text):
        c = text[i]
        if c not in PRINTABLE_ASCII:
            return False
        if c == "\\":
            if i + 1 == len(text):
                return False
            i += 2 if text[i + 1] in '\\"' else 1
            continue
        if c == '"':
            in_quotes = not in_quotes
        elif c == " " and not in_quotes:
            return False
        i += 1
    return not in_quotes


def refusal(tag):
    extra = stub_extra(tag)
    if extra is None:
        return "unescaped it is longer than %d characters" % MAX_UNESCAPED_LENGTH
    if extra == "":
        return None
    holds = "unescaped it holds" if tag.startswith(ESCAPE_MARKER) else "it holds"
    bad = sorted(set(c for c in extra if c not in PRINTABLE_ASCII))
    if bad:
        return "%s %s, which is not printable ASCII" % (
            holds, ", ".join("U+%04X" % ord(c) for c in bad))
    if not is_single_argument(extra):
        return ("it would not be exactly one argument (a blank or tab outside double quotes, "
                "a quote left open or a backslash at the end)")
    alone = split_arguments(extra)
    if len(alone) != 1:
        return ("a program would not read it as one argument but as %d (two quotes inside "
                "quotes give a literal quote and end the quoting)" % len(alone))
    for name, before, after in COMMANDS:
        line = " ".join(before + [extra] + after)
        if len(line) > MAX_COMMAND_LENGTH:
            return ("the %s's command line would be %d characters long (at most %d); "
                    "the text after -extra may have at most %d"
                    % (name, len(line), MAX_COMMAND_LENGTH,
                       MAX_COMMAND_LENGTH - len(line) + len(extra)))
        meant = split_arguments(" ".join(before)) + alone + after
        if split_arguments(line) != meant:
            return ("the %s would not read it as the one argument it is alone (double "
                    "quotes and backslashes around it change how its command line splits)"
                    % name)
    return None
