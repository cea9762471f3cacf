"""scripts/release end to end with a throwaway certificate: the signed and
tagged files it writes, the password kept off command lines, and its
refusals, each of which must leave the output folder as it was. Also the
tag rule it shares with the stub (tools/tag_rule.py), by a table.

OSTREL_RELEASE_TEST_DIR is a folder kept between runs: the payload lives
there at a fixed path, so that scripts/build-stub rebuilds the stub only
when the sources changed.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get(
    "OSTREL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
RELEASE = os.path.join(SOURCE_DIR, "scripts", "release")
STAMP_TAG = os.path.join(SOURCE_DIR, "tools", "stamp_tag.py")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import tag_rule  # noqa: E402

PASSWORD = "throwaway-Pa55word"
LONGEST = "x" * 1823  # the updater's command line is then exactly 2082 characters


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=900, **kwargs)


def must(command, **kwargs):
    result = run(command, **kwargs)
    assert result.returncode == 0, "%s failed:\n%s%s" % (command, result.stdout, result.stderr)
    return result


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    made = {}
    for name in ["signer", "stranger"]:
        key, cert = str(folder / (name + ".key")), str(folder / (name + ".pem"))
        must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
              "-out", cert, "-days", "2", "-subj", "/CN=Ostrel release test " + name])
        made[name] = (cert, key)
    p12 = str(folder / "signer.p12")
    must(["openssl", "pkcs12", "-export", "-inkey", made["signer"][1], "-in", made["signer"][0],
          "-out", p12, "-passout", "env:P12_PASSWORD"], env=dict(os.environ, P12_PASSWORD=PASSWORD))
    made["p12"] = p12
    return made


@pytest.fixture(scope="module")
def payload():
    root = os.environ.get("OSTREL_RELEASE_TEST_DIR")
    assert root, "OSTREL_RELEASE_TEST_DIR is not set"
    folder = os.path.join(root, "payload")
    files = {"2.4.1601.7122/OstrelUpdaterSetup.exe": b"stand-in setup",
             "OstrelUpdater.exe": b"stand-in updater"}
    for relative, data in files.items():
        path = os.path.join(folder, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1704067200, 1704067200))
    return folder


def release(payload, out, keys, tags=(), extra=(), env=None, cert=None, key=None):
    command = [RELEASE, "--payload", payload, "--out", str(out)]
    if "--pkcs12" not in extra:
        command += ["--cert", cert or keys["signer"][0], "--key", key or keys["signer"][1]]
    command += list(extra)
    for tag in tags:
        command.append("--tag=" + tag)
    return run(command, env=env)


def leftovers(out):
    """Anything beside the output folder that a release run left behind."""
    parent = os.path.dirname(str(out))
    return [n for n in os.listdir(parent) if n.startswith("." + os.path.basename(str(out)))]


def check_file(path, tag, ca):
    must(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
    shown = run([sys.executable, STAMP_TAG, "show", path])
    if tag is None:
        assert shown.returncode == 1, shown
    else:
        assert (shown.returncode, shown.stdout) == (0, tag + "\n")


def table_rows(stdout):
    """{file: (size, sha256, tag)} from the table the script prints."""
    lines = stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.split()[:2] == ["file", "size"])
    rows = {}
    for line in lines[start + 1:]:
        name, size, digest, tag = line.split(None, 3)
        rows[name] = (int(size), digest, tag)
    return rows


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def test_release_with_pem_key_and_tags(payload, keys, tmp_path):
    out = tmp_path / "out"
    tags = ["brand=DEMO", "brand=X&lang=de", "{ESC}brand%3DY", "Brand=demo", LONGEST]
    result = release(payload, out, keys, tags)
    assert result.returncode == 0, result.stderr
    expected = {
        "OstrelUpdaterInstaller.exe": None,
        "OstrelUpdaterInstaller-brand=DEMO-c3764d24.exe": "brand=DEMO",
        "OstrelUpdaterInstaller-brand=X_lang=de-588a8e67.exe": "brand=X&lang=de",
        "OstrelUpdaterInstaller-_ESC_brand_3DY-47b2ccbf.exe": "{ESC}brand%3DY",
        "OstrelUpdaterInstaller-Brand=demo-6e83f97e.exe": "Brand=demo",
        "OstrelUpdaterInstaller-" + "x" * 48 + "-8b82f9aa.exe": LONGEST,
    }
    assert sorted(os.listdir(out)) == sorted(expected)
    rows = table_rows(result.stdout)
    assert sorted(rows) == sorted(expected)
    for name, tag in expected.items():
        path = str(out / name)
        check_file(path, tag, keys["signer"][0])
        assert rows[name] == (os.path.getsize(path), sha256_file(path),
                              "(none)" if tag is None else tag), name
    assert leftovers(out) == []

    # Again into the same folder: the files are replaced, nothing else stays.
    result = release(payload, out, keys, ["brand=DEMO"])
    assert result.returncode == 0, result.stderr
    assert "OstrelUpdaterInstaller-brand=DEMO.exe" in os.listdir(out)
    check_file(str(out / "OstrelUpdaterInstaller-brand=DEMO.exe"), "brand=DEMO",
               keys["signer"][0])
    assert leftovers(out) == []


@pytest.fixture
def spying_path(tmp_path):
    """A PATH on which osslsigncode and openssl log their arguments to a file
    before running the real tools."""
    folder = tmp_path / "spy"
    folder.mkdir()
    log = tmp_path / "spy.log"
    for tool in ["osslsigncode", "openssl"]:
        real = shutil.which(tool)
        script = folder / tool
        script.write_text("#!%s\nimport json, os, sys\nwith open(%r, 'a') as f:\n"
                          "    f.write(json.dumps(sys.argv) + '\\n')\nos.execv(%r, [%r] + sys.argv[1:])\n"
                          % (sys.executable, str(log), real, real))
        script.chmod(0o755)
    return str(folder) + os.pathsep + os.environ["PATH"], log


def test_release_with_pkcs12_reads_the_password_from_the_environment(payload, keys, tmp_path,
                                                                     spying_path):
    path, log = spying_path
    out = tmp_path / "out"
    env = dict(os.environ, PATH=path, RELEASE_TEST_SECRET=PASSWORD)
    result = release(payload, out, keys, ["brand=P12"],
                     ["--pkcs12", keys["p12"], "--password-env", "RELEASE_TEST_SECRET"], env)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == ["OstrelUpdaterInstaller-brand=P12.exe",
                                       "OstrelUpdaterInstaller.exe"]
    check_file(str(out / "OstrelUpdaterInstaller-brand=P12.exe"), "brand=P12", keys["signer"][0])
    calls = [json.loads(line) for line in log.read_text().splitlines()]
    assert any("sign" in call for call in calls)
    for call in calls:
        assert not any(PASSWORD in arg for arg in call), call
    assert PASSWORD not in result.stdout + result.stderr


MISSING = "/nonexistent/file"

# (case, changes to the arguments, tags, words the message must hold)
REFUSALS = [
    ("blank", {}, ["brand=A", "a b"], ["'a b'", "one argument"]),
    ("doubled quote", {}, ['"a""b"'], ["would not read it as the one argument"]),
    ("doubled quote, then a blank", {}, ['"a"" -x "'], ["not read it as one argument but as 3"]),
    ("tab", {}, ["a\tb"], ["U+0009"]),
    ("not ASCII", {}, ["brand=\u00e9"], ["U+00E9", "not printable ASCII"]),
    ("blank once unescaped", {}, ["{ESC}a%20b"], ["one argument"]),
    ("open quote once unescaped", {}, ["{ESC}%22x"], ["one argument"]),
    ("too long", {}, [LONGEST + "x"], ["at most 1823"]),
    ("empty", {}, [""], ["empty tag"]),
    ("repeated", {}, ["brand=A", "brand=A"], ["given twice"]),
    ("payload missing", {"payload": MISSING}, [], ["payload folder", "does not exist"]),
    ("certificate missing", {"cert": MISSING}, [], ["certificate", "does not exist"]),
    ("key missing", {"key": MISSING}, [], ["key", "does not exist"]),
    ("CA file missing", {"ca": MISSING}, [], ["CA file", "does not exist"]),
    ("output inside the payload", {"payload": "OUT/.."}, [], ["inside the payload folder"]),
    ("PKCS#12 file missing", {"p12": MISSING}, [], ["PKCS#12 file", "does not exist"]),
    ("signature does not verify", {"ca": "stranger"}, ["brand=A"], ["does not verify"]),
    ("wrong PKCS#12 password", {"p12": "signer"}, ["brand=A"],
     ["reading the certificate", "failed"]),
    ("key of another certificate", {"key": "stranger"}, ["brand=A"], ["signing failed"]),
]


@pytest.mark.parametrize("case,changes,tags,words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_leave_the_output_folder_alone(payload, keys, tmp_path, case, changes, tags,
                                                words):
    out = tmp_path / "out"
    out.mkdir()
    (out / "earlier.txt").write_text("kept")
    env = dict(os.environ, OSTREL_SIGNING_PASSWORD="not the password")
    extra = []
    if "ca" in changes:
        extra += ["--ca", keys["stranger"][0] if changes["ca"] == "stranger" else changes["ca"]]
    if "p12" in changes:
        extra += ["--pkcs12", keys["p12"] if changes["p12"] == "signer" else changes["p12"]]
    key = keys["stranger"][1] if changes.get("key") == "stranger" else changes.get("key")
    payload = changes.get("payload", payload).replace("OUT", str(out))
    result = release(payload, out, keys, tags, extra, env,
                     changes.get("cert"), key)
    assert result.returncode == 2, (result.stdout, result.stderr)
    for word in words:
        assert word in result.stderr, (word, result.stderr)
    assert "nothing was written" in result.stderr
    assert sorted(os.listdir(out)) == ["earlier.txt"]
    assert (out / "earlier.txt").read_text() == "kept"
    assert leftovers(out) == []


def test_a_missing_output_folder_is_not_made_on_refusal(payload, keys, tmp_path):
    out = tmp_path / "new-out"
    result = release(payload, out, keys, ["a b"])
    assert result.returncode == 2
    assert not out.exists()


# (tag, accepted by the stub)
TAG_RULE = [
    ("brand=DEMO", True),
    ("brand=X&lang=de&ap=1/2", True),
    ("-hidden", True),
    ("a\\b\\\\c", True),
    ("~!#$%^&*()[]{};:',.<>?|`", True),
    ("{ESC}brand%3DX%26y%3D1", True),
    ("{ESC}", True),             # nothing once unescaped: no -extra at all
    ("", True),                  # no tag
    ("{esc}a%20b", True),        # the marker is case-sensitive
    ("%20", True),               # no marker: not unescaped
    (LONGEST, True),
    (LONGEST + "x", False),
    ("{ESC}" + LONGEST, True),
    ("{ESC}" + LONGEST[:-1] + "%78", True),
    ("{ESC}" + LONGEST + "%78", False),
    ('"a"', True),               # the setup reads a, as it would alone
    ('"a b"', True),
    ('a"b c"', True),
    ("a\\\"b", True),            # a\"b: the setup reads a"b
    ('"a\\" b"', True),
    ("{ESC}%22a b%22", True),
    ("a b", False),
    ("a\tb", False),
    ("a\nb", False),
    ("\x7f", False),
    ('a"b', False),              # a quote left open
    ("a\\", False),               # a backslash at the end
    ('"a""b c"', False),         # alone: two arguments
    ('"a""b"', False),           # alone a"b, but it opens quoting for what follows
    ("brand=\u00e9", False),
    ("{ESC}a%20b", False),
    ("{ESC}a%09b", False),
    ("{ESC}a%22", False),
    ("{ESC}a%E9", False),
    ("{ESC}a%00", False),
]


@pytest.mark.parametrize("tag,accepted", TAG_RULE, ids=[repr(t[:30]) for t, _ in TAG_RULE])
def test_tag_rule(tag, accepted):
    assert (tag_rule.refusal(tag) is None) == accepted, tag_rule.refusal(tag)


# (parameters, arguments as a program splits them)
SPLITS = [
    ("a b\tc", ["a", "b", "c"]),
    ("  a   ", ["a"]),
    ('"a b" c', ["a b", "c"]),
    ('a"b c"d', ["ab cd"]),
    ('a\\b', ["a\\b"]),
    ('a\\\\"b c"', ["a\\b c"]),
    ('a\\"b', ['a"b']),
    ('a\\\\\\"b', ['a\\"b']),
    ('"a""b"', ['a"b']),
    ('"a""b c"', ['a"b', 'c']),
    ('"""', ['"']),
    ('"a', ["a"]),
    ('""', [""]),
    ("", []),
]


@pytest.mark.parametrize("text,args", SPLITS, ids=[repr(s) for s, _ in SPLITS])
def test_split_arguments(text, args):
    assert tag_rule.split_arguments(text) == args
