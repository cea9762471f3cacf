"""The download tag read from the stub's own file: a copy of the test stub is
signed with a throwaway certificate (osslsigncode) and stamped with
tools/stamp_tag.py, the way the distribution site stamps downloads."""

import os
import subprocess
import sys

import pytest

import harness


def run_tool(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert result.returncode == 0, "%s failed:\n%s%s" % (
        command, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"))
    return result


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cert")
    key, cert = str(folder / "key.pem"), str(folder / "cert.pem")
    run_tool(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
              "-out", cert, "-days", "2", "-subj", "/CN=Ostrel Updater end-to-end test"])
    return key, cert


@pytest.fixture(scope="module")
def signed_stub(paths, certificate, tmp_path_factory):
    key, cert = certificate
    signed = str(tmp_path_factory.mktemp("signed") / "signed.exe")
    run_tool(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", paths.stub,
              "-out", signed])
    return signed


def stamped_copy(paths, sandbox, signed_stub, certificate, tag, name, long_form=False):
    """A copy of the signed stub in the sandbox carrying |tag|; its signature
    must still verify."""
    out = os.path.join(sandbox.dir, name)
    command = [sys.executable, os.path.join(paths.source_dir, "tools", "stamp_tag.py"),
               "stamp", "--tag", tag]
    if long_form:
        command.append("--long-form")
    run_tool(command + [signed_stub, out])
    run_tool(["osslsigncode", "verify", "-CAfile", certificate[1], out])
    return out


# (tag stamped into the file, stub arguments, extra given to the setup or None)
TAG_CASES = [
    ("brand=STMP&lang=de", "", "brand=STMP&lang=de", False),
    ("brand=STMP", "", "brand=STMP", True),
    # "-tag=" with nothing after it also reads the file.
    ("brand=STMP", "-tag=", "brand=STMP", False),
    # A tag on the command line wins over the file's.
    ("brand=STMP", "-tag=brand=CMD", "brand=CMD", False),
    # The file's tag is unescaped like one from the command line.
    ("{ESC}brand%3DSTMP%26x%3D1", "", "brand=STMP&x=1", False),
    # An empty tag (long form, length 0) is no tag.
    ("", "", None, True),
]


@pytest.mark.parametrize("tag,args,extra,long_form", TAG_CASES,
                         ids=["%r %r%s" % (c[0], c[1], " long" if c[3] else "") for c in TAG_CASES])
def test_tag_from_the_stubs_own_file(paths, sandbox, signed_stub, certificate, tag, args, extra,
                                     long_form):
    stub = stamped_copy(paths, sandbox, signed_stub, certificate, tag, "tagged.exe", long_form)
    result = sandbox.run(args, stub=stub)
    assert result.code == 0, result.describe()
    work_dir = result.work_dir_win()
    if extra is None:
        assert result.args_of("setup") == "-install"
        assert result.args_of("updater") == '-trampoline -t "%s"' % work_dir
    else:
        assert result.args_of("setup") == "-install -extra " + extra
        assert result.args_of("updater") == '-trampoline -t "%s" -extra %s' % (work_dir, extra)


def test_signed_stub_without_tag_passes_no_extra(sandbox, signed_stub):
    result = sandbox.run("", stub=sandbox.copy_stub("signed.exe", signed_stub))
    assert result.code == 0, result.describe()
    assert result.args_of("setup") == "-install"


def test_au_ignores_the_files_tag(paths, sandbox, signed_stub, certificate):
    stub = stamped_copy(paths, sandbox, signed_stub, certificate, "brand=STMP", "tagged.exe")
    result = sandbox.run("-au", stub=stub)
    assert result.code == 0, result.describe()
    assert result.roles == ["setup"]
    assert result.args_of("setup") == "-install -silent  "


sys.path.insert(0, os.path.join(harness.env_path("OSTREL_SOURCE_DIR"), "tools"))
import tag_rule  # noqa: E402

# (stamped tag, accepted by the stub): the release tools (tools/tag_rule.py)
# must refuse exactly the tags the stub refuses with outcome 13. The runs use
# -hidden, so that the updater's command line has an option after the tag,
# as its longest form has.
AGREED_TAGS = [
    ("brand=X&lang=de&ap=1/2", True),
    ('"a b"', True),
    ("a\\\"b", True),
    ('"a\\" b"', True),
    ("{ESC}brand%3DX%26y%3D1", True),
    ("{ESC}%22a b%22", True),
    ("a b", False),
    ("a\tb", False),
    ("a\\", False),
    ('a"b', False),
    ('"a""b c"', False),
    ('"a""b"', False),
    ('"brand=X"" -foo "', False),
    ("brand=\u00e9", False),
    ("{ESC}a%20b", False),
    ("{ESC}a%22", False),
    ("{ESC}a%E9", False),
]


@pytest.mark.parametrize("tag,accepted", AGREED_TAGS, ids=[repr(t) for t, _ in AGREED_TAGS])
def test_the_release_tools_and_the_stub_agree_on_the_tag(paths, sandbox, signed_stub,
                                                         certificate, tag, accepted):
    assert (tag_rule.refusal(tag) is None) == accepted, tag_rule.refusal(tag)
    stub = stamped_copy(paths, sandbox, signed_stub, certificate, tag, "tagged.exe")
    result = sandbox.run("-hidden", stub=stub)
    if accepted:
        assert result.code == 0, result.describe()
        assert result.roles == ["setup", "updater"], result.describe()
    else:
        assert result.code == harness.ERROR_INVALID_DATA, result.describe()
        assert "updater" not in result.roles, result.describe()


# Tags stamped into the file that would add options to the children, or
# reach them as something else than one printable argument: the run ends
# with 13 and starts nothing.
HOSTILE_TAGS = [
    '"brand=X"" -foo "',     # "" inside quotes is a literal quote to the platform
    "brand=X -uninstall",
    'brand=X\\',
    "brand=X\x7f",
    "brand=\xe9",
]


@pytest.mark.parametrize("tag", HOSTILE_TAGS, ids=[repr(t) for t in HOSTILE_TAGS])
def test_hostile_stamped_tag_starts_nothing(paths, sandbox, signed_stub, certificate, tag):
    stub = stamped_copy(paths, sandbox, signed_stub, certificate, tag, "hostile.exe")
    result = sandbox.run("", stub=stub)
    assert result.code == harness.ERROR_INVALID_DATA, result.describe()
    assert result.log == []
    assert result.work_dirs() == []

