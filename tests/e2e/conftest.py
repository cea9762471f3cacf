"""Fixtures of the end-to-end tests; the machinery is in harness.py."""

import os

import pytest

import harness


@pytest.fixture(scope="session", autouse=True)
def shared_desktop():
    """Keeps the shared prefix's desktop alive for the whole session."""
    keeper = harness.DesktopKeeper(harness.Paths())
    yield
    keeper.stop()


@pytest.fixture(scope="session")
def paths():
    return harness.Paths()


@pytest.fixture
def sandbox(paths, request):
    """A folder of this test inside the Wine prefix; runs of the stub made
    through it each get their own temporary folder and log."""
    return harness.Sandbox(paths, "%s-%s" % (os.path.splitext(request.node.fspath.basename)[0],
                                             request.node.name))


@pytest.fixture(scope="session")
def sample_files(paths):
    """{relative path: bytes} of the sample payload the test stub carries."""
    files = harness.tree(paths.sample_payload)
    assert os.path.join(harness.VERSION_FOLDER, harness.SETUP_NAME) in files
    assert harness.UPDATER_NAME in files
    return files
