"""The Windows version check, for real: Wine's per-program version override
makes a uniquely named copy of the stub see the version under test."""

import os

import pytest

import harness

REFUSED = ["win2k", "win2003", "win8"]     # 5.0, 5.2, 6.2
ACCEPTED = ["winxp", "vista", "win7"]      # 5.1, 6.0, 6.1


def stub_seeing(sandbox, version):
    name = "stub_version_%s_%d.exe" % (version, os.getpid())
    stub = sandbox.copy_stub(name)
    harness.set_windows_version(sandbox.paths, name, version)
    return stub


@pytest.mark.parametrize("version", REFUSED)
def test_unsupported_version_is_refused_before_anything_happens(sandbox, version):
    stub = stub_seeing(sandbox, version)
    result = sandbox.run("-tag=brand=E2E", stub=stub)
    assert result.code == harness.E_STUB_UNSUPPORTED_OS, result.describe()
    # No program, no work folder, no payload file. (No start report either:
    # the check comes before the options are parsed; reports are not observed
    # by these tests.)
    assert result.log == []
    assert os.listdir(result.temp_dir) == []


def test_unsupported_version_wins_over_a_bad_option(sandbox):
    stub = stub_seeing(sandbox, "win8")
    result = sandbox.run("-bogus", stub=stub)
    assert result.code == harness.E_STUB_UNSUPPORTED_OS, result.describe()


@pytest.mark.parametrize("version", ACCEPTED)
def test_supported_version_installs(sandbox, version):
    stub = stub_seeing(sandbox, version)
    result = sandbox.run("-tag=brand=E2E", stub=stub)
    assert result.code == 0, result.describe()
    assert result.roles == ["setup", "updater"]
    assert result.args_of("setup") == "-install -extra brand=E2E"
