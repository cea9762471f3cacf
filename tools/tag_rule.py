"""Which download tags the stub accepts: the one place the release tools
decide it, kept in step with stubs/exestub/command_line.cc and the stub
driver (stub_driver.cc), which refuse any other tag with outcome 13.

The stub takes the tag from its file (or from -tag=), URL-unescapes it when
it starts with "{ESC}", and puts the result unquoted into the setup's and the
updater's command lines after "-extra". It accepts the result when it is
empty (no -extra at all) or when
  - every character is printable ASCII (0x20 to 0x7E), and
  - each command line it builds, split the way programs split their command
    line (CommandLineToArgvW), gives exactly the arguments meant, the tag
    as one of them, unchanged, and
  - each command line fits the stub's buffer on any machine: the updater's
    holds the work folder, which may be as long as a path that still leaves
    room for the setup inside it.

    refusal(tag)  -> None when the stub accepts |tag|, else the reason (text)
    stub_extra(tag) -> the text the stub puts after -extra, or None when the
                       unescaping fails
    split_arguments(text) -> the arguments of a command line's parameter part
"""

import string

ESCAPE_MARKER = "{ESC}"
# Limits of the stub's buffers, in characters without the terminator.
MAX_COMMAND_LENGTH = 2082
MAX_PATH_LENGTH = 259
MAX_UNESCAPED_LENGTH = 2084
SETUP_RELATIVE_PATH = "\\2.4.1601.7122\\OstrelUpdaterSetup.exe"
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
    quotes separate; 2n backslashes before a quote give n backslashes and the
    quote opens or closes quoting, 2n+1 give n and a literal quote; other
    backslashes are literal; inside quotes, two quotes give a literal one."""
    args = []
    current = []
    in_arg = False
    in_quotes = False
    i = 0
    while i < len(text):
        c = text[i]
        if c in " \t" and not in_quotes:
            if in_arg:
                args.append("".join(current))
                current, in_arg = [], False
            i += 1
            continue
        in_arg = True
        if c == "\\":
            run = i
            while run < len(text) and text[run] == "\\":
                run += 1
            count = run - i
            if run < len(text) and text[run] == '"':
                current.append("\\" * (count // 2))
                if count % 2:
                    current.append('"')
                    i = run + 1
                else:
                    i = run
            else:
                current.append("\\" * count)
                i = run
            continue
        if c == '"':
            if in_quotes and i + 1 < len(text) and text[i + 1] == '"':
                current.append('"')
                i += 2
                continue
            in_quotes = not in_quotes
            i += 1
            continue
        current.append(c)
        i += 1
    if in_arg:
        args.append("".join(current))
    return args


def refusal(tag):
    extra = stub_extra(tag)
    if extra is None:
        return "unescaped it is longer than %d characters" % MAX_UNESCAPED_LENGTH
    if extra == "":
        return None
    shown = "unescaped it holds" if tag.startswith(ESCAPE_MARKER) else "it holds"
    bad = sorted(set(c for c in extra if c not in PRINTABLE_ASCII))
    if bad:
        return "%s %s, which is not printable ASCII" % (
            shown, ", ".join("U+%04X" % ord(c) for c in bad))
    for name, before, after in COMMANDS:
        line = " ".join(before + [extra] + after)
        if len(line) > MAX_COMMAND_LENGTH:
            return ("the %s's command line would be %d characters long (at most %d); "
                    "the text after -extra may have at most %d"
                    % (name, len(line), MAX_COMMAND_LENGTH,
                       MAX_COMMAND_LENGTH - len(line) + len(extra)))
        expected = [word.strip('"') for word in before] + [extra] + after
        if split_arguments(line) != expected:
            return ("the %s would not receive it as one argument unchanged (blanks, tabs "
                    "and double quotes split or change it)" % name)
    return None
