"""The stub as an attacker meets it: as LocalSystem its temporary folder is
C:\\Windows\\Temp, where every user may create files, folders and links, and
the tag may come from the unsigned part of the file. Each test plays one
attack that worked against earlier versions, from the Linux side where Wine
cannot do it from Windows code (Unix symbolic links)."""

import os
import subprocess

import pytest

import harness

SETUP_SLEEP_MS = 15000


def test_pre_created_tick_count_names_do_not_stop_a_run(paths, sandbox, sample_files):
    """Earlier versions named the work folder "ois" + the tick count in
    hexadecimal: a user who made the names of the coming ticks first made
    every run fail (0x800700B7), and a link at such a name took the run over.
    With the next 30 seconds of such names taken, a run still succeeds in a
    folder of its own."""
    output = subprocess.run([paths.wine, os.path.join(paths.test_bin, "print_tick_count.exe")],
                            env=harness.wine_env(paths), stdout=subprocess.PIPE, check=True)
    now = int(output.stdout.decode().split()[0])
    temp = os.path.join(sandbox.dir, "shared_temp")
    os.makedirs(temp)
    taken = set()
    for tick in range(now - 2000, now + 30000):
        name = "ois%x" % (tick & 0xFFFFFFFF)
        os.mkdir(os.path.join(temp, name))
        taken.add(name)
    temp_win = sandbox.win(temp)
    result = sandbox.run("-tag=brand=E2E", env={"TMP": temp_win, "TEMP": temp_win})
    assert result.code == 0, "exit code 0x%08X, log %r" % (result.code, result.log)
    assert result.roles == ["setup", "updater"]
    mine = [name for name in os.listdir(temp) if name not in taken]
    assert len(mine) == 1, mine
    assert harness.tree(os.path.join(temp, mine[0])) == sample_files
    cwd = result.log[0]["cwd"].replace("\\", "/")
    assert os.path.basename(cwd).lower() == mine[0]


def test_link_planted_in_the_work_folder_keeps_its_target(paths, sandbox):
    """A Unix symbolic link to a folder, planted inside the work folder while
    the setup runs, is removed at most itself by the clean-up after a failed
    run: what it points to survives (earlier versions deleted it).
    A Unix link to a file cannot be told apart here: Wine shows it as a plain
    file (0x20) by name and by handle alike, and deleting it through its
    handle deletes its target. Windows' own file links show as reparse points
    and are removed themselves; that holds by review."""
    victim = os.path.join(sandbox.dir, "victim")
    os.makedirs(os.path.join(victim, "inner"))
    for name in ("keep.txt", os.path.join("inner", "deep.txt")):
        with open(os.path.join(victim, name), "w") as f:
            f.write("keep")

    run = sandbox.run("-tag=brand=E2E", background=True,
                      env={"OSTREL_SAMPLE_SETUP_SLEEP_MS": str(SETUP_SLEEP_MS),
                           "OSTREL_SAMPLE_SETUP_EXIT": "-5"})
    temp = os.path.join(sandbox.dir, "temp1")
    assert harness.wait_until(lambda: os.path.exists(os.path.join(sandbox.dir, "log1.jsonl")),
                              SETUP_SLEEP_MS / 1000), "the setup did not start"
    names = os.listdir(temp)
    assert len(names) == 1, names
    work = os.path.join(temp, names[0])
    os.symlink(victim, os.path.join(work, "folder_link"))
    os.symlink(victim, os.path.join(work, harness.VERSION_FOLDER, "nested_link"))
    result = run.finish()

    assert result.code == 0xFFFFFFFB, result.describe()   # the setup's -5
    assert harness.tree(victim) == {"keep.txt": b"keep", os.path.join("inner", "deep.txt"): b"keep"}
    # Everything of the stub's own is gone; at most the links themselves may
    # stay (Wine cannot always remove a Unix link through a handle).
    left = [os.path.relpath(os.path.join(root, name), work)
            for root, _dirs, files in os.walk(work) for name in files
            if not os.path.islink(os.path.join(root, name))]
    assert left == [], left


def test_missing_temporary_folder_is_made(sandbox, sample_files):
    """Cleaning tools delete %TEMP%: a temporary folder that is gone, two
    levels of it, is made again, and the run unpacks and runs the whole
    payload there (earlier versions failed with 0x80070003)."""
    temp = os.path.join(sandbox.dir, "cleaned", "Temp")
    temp_win = sandbox.win(temp)
    assert not os.path.exists(os.path.dirname(temp))
    result = sandbox.run("-tag=brand=E2E", env={"TMP": temp_win, "TEMP": temp_win})
    assert result.code == 0, "exit code 0x%08X, log %r" % (result.code, result.log)
    assert result.roles == ["setup", "updater"]
    names = os.listdir(temp)
    assert len(names) == 1, names
    assert harness.tree(os.path.join(temp, names[0])) == sample_files


# Lengths of the temporary folder: the payload's deepest file then has a
# path of 260 characters (its folder, 251, is past the folder limit of 247
# as well), or the version folder itself is past the folder limit (225).
DEEP_TEMP_LENGTHS = {"deepest file at 260": None, "temporary folder of 225": 225}


@pytest.mark.parametrize("case", list(DEEP_TEMP_LENGTHS))
def test_unpacking_past_the_path_limit_leaves_nothing(sandbox, sample_files, case):
    """A temporary folder deep enough that the payload's deepest file (and
    its folder) passes the path limit: the unpacking refuses it before
    making it, the run fails with 161 (ERROR_BAD_PATHNAME), and the clean-up
    removes every file and folder written before (earlier versions left the
    work folder with every file but that one)."""
    deepest = max(len(name) for name in sample_files)
    # The work folder is the temporary folder, a backslash, "ois" and 16
    # digits; a backslash and the file's name follow.
    length = DEEP_TEMP_LENGTHS[case] or 260 - (1 + 3 + 16 + 1 + deepest)
    base = sandbox.win(sandbox.dir) + "\\"
    assert length > len(base) + 2
    temp = base + "t" * (length - len(base))
    temp_unix = os.path.join(sandbox.dir, temp[len(base):])
    os.makedirs(temp_unix)
    result = sandbox.run("-tag=brand=E2E", env={"TMP": temp, "TEMP": temp})
    assert result.code == 161, "exit code 0x%08X" % result.code
    assert result.log == []
    left = [os.path.relpath(os.path.join(root, name), temp_unix)
            for root, dirs, files in os.walk(temp_unix) for name in dirs + files]
    assert left == [], left
