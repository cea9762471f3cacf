"""The stub's options and the command lines its setup and updater receive.

Each case runs the real test stub under Wine with the sample payload and
compares, character for character, what the sample setup and updater were
given. "{wd}" in an expected updater line stands for the work folder.
"""

import pytest

import harness

# (stub arguments, setup arguments, updater arguments or None for no hand-over)
HAND_OVER_CASES = [
    ("-tag=brand=E2E", "-install -extra brand=E2E", '-trampoline -t "{wd}" -extra brand=E2E'),
    # The test stub is not signed, so without "-tag=" there is no tag at all.
    ("", "-install", '-trampoline -t "{wd}"'),
    ("-hidden -tag=x", "-install -hidden -extra x", '-trampoline -t "{wd}" -extra x -hidden'),
    ("-minimum_ui -tag=x", "-install -extra x", '-trampoline -t "{wd}" -extra x -minimum_ui'),
    ("-minimum_ui -hidden", "-install -hidden", '-trampoline -t "{wd}" -hidden'),
    # "-tag=" ignores case; the flags do not.
    ("-TAG=x", "-install -extra x", '-trampoline -t "{wd}" -extra x'),
    ("-tag={ESC}brand%3DX", "-install -extra brand=X", '-trampoline -t "{wd}" -extra brand=X'),
    ("-tag={esc}brand%3DX", "-install -extra {esc}brand%3DX",
     '-trampoline -t "{wd}" -extra {esc}brand%3DX'),
    # Quotes keep a blank inside one argument and stay in the tag.
    ('-tag="brand=X Y"', '-install -extra "brand=X Y"', '-trampoline -t "{wd}" -extra "brand=X Y"'),
    # A backslash inside the tag stays.
    ("-tag=a\\b", "-install -extra a\\b", '-trampoline -t "{wd}" -extra a\\b'),
    # A later "-tag=" replaces an earlier one; an empty one leaves no tag.
    ("-tag=a -tag=b", "-install -extra b", '-trampoline -t "{wd}" -extra b'),
    ("-tag=a -tag=", "-install", '-trampoline -t "{wd}"'),
    ("   -tag=x    -hidden   ", "-install -hidden -extra x", '-trampoline -t "{wd}" -extra x -hidden'),
    # "-au": the setup gets exactly these 18 characters and no hand-over follows.
    ("-au", "-install -silent  ", None),
    ("-au -tag=abc", "-install -silent  ", None),
    ("-tag={ESC}brand%3DX -au -hidden", "-install -silent  ", None),
    # With "-au" the tag is not used at all, so it is not checked either.
    ("-au -tag=a\\ b", "-install -silent  ", None),
]


@pytest.mark.parametrize("args,setup_args,updater_args", HAND_OVER_CASES,
                         ids=[repr(case[0]) for case in HAND_OVER_CASES])
def test_command_lines_given_to_setup_and_updater(sandbox, args, setup_args, updater_args):
    result = sandbox.run(args)
    assert result.code == 0, result.describe()
    work_dir = result.work_dir_win()
    assert result.args_of("setup") == setup_args
    if updater_args is None:
        assert result.roles == ["setup"]
    else:
        assert result.roles == ["setup", "updater"]
        assert result.args_of("updater") == updater_args.replace("{wd}", work_dir)
    # Both programs run in the work folder, which stays after success.
    for entry in result.log:
        assert entry["cwd"].lower() == work_dir.lower(), entry


REFUSED_CASES = [
    "-bogus",
    "-HIDDEN",
    "-Au",
    "-tag=x -minimum_UI",
    "-hidden -tagx",
    "-au=1",
    "/au",
]


@pytest.mark.parametrize("args", REFUSED_CASES)
def test_unknown_option_gives_87_before_anything_is_unpacked(sandbox, args):
    result = sandbox.run(args)
    assert result.code == harness.ERROR_INVALID_PARAMETER, result.describe()
    assert result.log == []
    assert result.work_dirs() == []


def test_setup_command_line_at_the_length_limit(sandbox):
    # "-install -extra " is 16 characters: a 2066-character tag makes the
    # setup's command line 2082 characters, the longest allowed. The hand-over
    # line (work folder and tag) is then too long: outcome 13 after the setup
    # ran, and the work folder is deleted.
    tag = "t" * 2066
    result = sandbox.run("-tag=" + tag)
    assert result.roles == ["setup"], result.describe()
    assert result.args_of("setup") == "-install -extra " + tag
    assert result.code == harness.ERROR_INVALID_DATA, result.describe()
    assert result.work_dirs() == []


# Tags that cannot become the setup's command line: outcome 13.
UNUSABLE_TAG_CASES = {
    "setup line too long": "-tag=" + "t" * 2067,   # 2083 characters
    "unescaped tag too long": "-tag={ESC}" + "%41" * 2085,  # more than 2084 characters
    # A tag must reach the setup and the updater as one argument, whatever
    # rules they split their command lines by: it cannot add options of its
    # own. The stub's own splitting keeps these in one argument, a child's
    # would not.
    "escaped blank": "-tag=a\\ b",
    "tab": "-tag=a\tb",
    "unescaped blank": "-tag={ESC}brand%3DX%20-evil",
    "unescaped quote left open": "-tag={ESC}%22brand%3DX%20-evil",
    "unescaped line feed": "-tag={ESC}brand%3DX%0A-evil",
}


@pytest.mark.parametrize("case", list(UNUSABLE_TAG_CASES))
def test_unusable_tag_gives_13(sandbox, case):
    args = UNUSABLE_TAG_CASES[case]
    result = sandbox.run(args)
    assert result.code == harness.ERROR_INVALID_DATA, result.describe()
    assert result.log == []
    # The work folder existed by then and is deleted on the way out.
    assert result.work_dirs() == []
