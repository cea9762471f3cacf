"""scripts/build-stub, the release engineers' way to build a stub from any
payload folder: its usage errors, and a stub built from a payload of our own
that unpacks exactly that payload under Wine."""

import os
import shutil
import subprocess

import pytest

import harness


def build_stub(paths, *args, cwd=None):
    return subprocess.run([os.path.join(paths.source_dir, "scripts", "build-stub")] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1200, cwd=cwd)


@pytest.mark.parametrize("args,problem", [
    ([], "--flavour is missing"),
    (["--flavour", "test", "--out", "x.exe"], "--payload is missing"),
    (["--flavour", "test", "--payload", "."], "--out is missing"),
    (["--flavour", "debug", "--payload", ".", "--out", "x.exe"], "--flavour must be release or test"),
    (["--flavour", "test", "--payload", "/nonexistent/payload", "--out", "x.exe"], "does not exist"),
    (["--flavour", "test", "--payload"], "--payload needs a value"),
    (["--flavour", "test", "--payload", ".", "--out", "x.exe", "--bogus"], "unknown argument --bogus"),
    (["--flavour", "test", "--payload", ".", "--out", "x.exe", "--report-host"],
     "--report-host needs a value"),
    (["--flavour", "test", "--payload", ".", "--out", "x.exe", "--report-host", "a b"],
     "--report-host must be a host name or an IPv4 address, not a b"),
    (["--flavour", "test", "--payload", ".", "--out", "x.exe", "--report-host", "x/y?z"],
     "--report-host must be a host name or an IPv4 address"),
    (["--flavour", "test", "--payload", ".", "--out", "x.exe", "--report-host", "-D"],
     "--report-host must be a host name or an IPv4 address"),
    (["--flavour", "test", "--payload", ".", "--out", "x.exe", "--report-host", "host."],
     "--report-host must be a host name or an IPv4 address"),
])
def test_usage_errors(paths, tmp_path, args, problem):
    result = build_stub(paths, *args, cwd=tmp_path)
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    assert ("usage: build-stub --flavour release|test --payload DIR --out FILE [--report-host HOST]"
            in stderr)
    assert problem in stderr
    assert not os.path.exists(tmp_path / "x.exe")


def test_stub_from_a_payload_folder_of_our_own(paths, sandbox):
    # The sample programs plus files of our own, in a folder whose place stays
    # the same from run to run (the build folder is named after it).
    payload = os.path.join(paths.binary_dir, "e2e-build-stub", "payload")
    if os.path.exists(payload):
        shutil.rmtree(payload)
    shutil.copytree(paths.sample_payload, payload)
    extra = {"extra.txt": b"a file of our own\r\n",
             os.path.join(harness.VERSION_FOLDER, "fr", "deep", "data.bin"): bytes(range(256))}
    for name, data in extra.items():
        os.makedirs(os.path.dirname(os.path.join(payload, name)), exist_ok=True)
        with open(os.path.join(payload, name), "wb") as f:
            f.write(data)

    out = os.path.join(sandbox.dir, "custom.exe")
    result = build_stub(paths, "--flavour", "test", "--payload", payload, "--out", out)
    assert result.returncode == 0, result.stderr.decode(errors="replace")

    run = sandbox.run("-tag=brand=CUSTOM", stub=out)
    assert run.code == 0, run.describe()
    assert run.roles == ["setup", "updater"]
    assert harness.tree(run.work_dir()) == harness.tree(payload)
