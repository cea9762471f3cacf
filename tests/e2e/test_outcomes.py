"""What follows the setup's and the updater's exit codes, with the real test
stub and the sample payload under Wine: the stub's exit code (all 32 bits),
whether the updater is started, and whether the work folder stays."""

import os

import pytest

import harness


def test_success_unpacks_the_payload_and_hands_over(sandbox, sample_files):
    result = sandbox.run("-tag=brand=E2E")
    assert result.code == 0, result.describe()
    work_dir = result.work_dir_win()
    assert result.roles == ["setup", "updater"]
    assert result.args_of("setup") == "-install -extra brand=E2E"
    assert result.args_of("updater") == '-trampoline -t "%s" -extra brand=E2E' % work_dir
    # The programs started are the unpacked ones.
    setup_path = "%s\\%s\\%s" % (work_dir, harness.VERSION_FOLDER, harness.SETUP_NAME)
    updater_path = "%s\\%s" % (work_dir, harness.UPDATER_NAME)
    assert setup_path.lower() in result.log[0]["command_line"].lower(), result.log[0]
    assert updater_path.lower() in result.log[1]["command_line"].lower(), result.log[1]
    # The work folder stays and holds the payload byte for byte, nested
    # folders, the empty file and the binary files included.
    assert harness.tree(result.work_dir()) == sample_files


# (stub arguments, setup exit, updater exit, expected outcome, programs started)
# Exit codes are read as signed 32-bit numbers: negative fails, zero or
# positive succeeds.
EXIT_CODE_CASES = [
    ("", "3", "0", 0, ["setup", "updater"]),
    ("", "0x7FFFFFFF", "0", 0, ["setup", "updater"]),
    ("-au", "3", "0", 0, ["setup"]),
    ("", "0x80420061", "0", 0x80420061, ["setup"]),
    ("", "-1", "0", 0xFFFFFFFF, ["setup"]),
    ("-au", "0x800704C7", "0", 0x800704C7, ["setup"]),
    ("", "0", "0x80070005", 0x80070005, ["setup", "updater"]),
    ("-hidden", "0", "-2", 0xFFFFFFFE, ["setup", "updater"]),
    ("", "0", "7", 0, ["setup", "updater"]),
]


@pytest.mark.parametrize("args,setup_exit,updater_exit,outcome,started", EXIT_CODE_CASES,
                         ids=["%r setup %s updater %s" % case[:3] for case in EXIT_CODE_CASES])
def test_exit_codes_decide_the_outcome(sandbox, args, setup_exit, updater_exit, outcome, started):
    result = sandbox.run(args, env={"OSTREL_SAMPLE_SETUP_EXIT": setup_exit,
                                    "OSTREL_SAMPLE_UPDATER_EXIT": updater_exit})
    assert result.code == outcome, result.describe()
    assert result.roles == started
    # The setup ran in the work folder; it stays only after success.
    work_dir = result.log[0]["cwd"]
    assert os.path.basename(work_dir.replace("\\", "/")).startswith("ois")
    if outcome == 0:
        assert result.work_dir_win().lower() == work_dir.lower()
    else:
        assert result.work_dirs() == [], result.describe()



def test_work_folder_path_too_long_gives_161(sandbox):
    # A temporary folder of 255 characters (256 with the backslash that
    # GetTempPathW adds): the work folder's path, that plus "ois" and its
    # 16 random hexadecimal digits, reaches 260 characters.
    base = sandbox.win(sandbox.dir) + "\\"
    temp = base + "t" * (255 - len(base))
    assert len(temp) == 255
    result = sandbox.run("-tag=brand=E2E", env={"TMP": temp, "TEMP": temp})
    assert result.code == 161, result.describe()   # ERROR_BAD_PATHNAME
    assert result.log == []
