#!/usr/bin/env python3
"""Makes a benchmark's payload folder.

    make_bench_payload.py OUT_DIR
    make_bench_payload.py --wide OUT_DIR

By default 66 files, about 4.5 MB, laid out as the product's payload is (63
files in the version folder with per-language resource files and an HTML
folder, 3 programs at the top): the payload benchmark's.

With --wide, 600 files of 30,000,000 bytes in all in 60 folders: the version
folder and 59 folders below it, 10 files each, of 10,000 to 90,000 bytes. The
side-by-side benchmark against NSIS (bench/nsis/run) adds the setup program to
the version folder, which makes 601 files.

The content is pseudo-random (so that no layer can shortcut it, compression
included) but the same on every run, and the files get a fixed modification
time: an unchanged folder means unchanged payload records, so nothing is
relinked on every build. Files of an earlier run that are no longer part of
the layout are removed, all but those named in KEEP (the setup program).
"""

import os
import random
import sys

# The product's version, from its one definition at the top of the tree.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "VERSION")) as _f:
    VERSION = _f.read().strip()
LANGUAGES = ["cs", "da", "de", "el", "en", "en-gb", "es", "fi", "fr", "it", "ja", "ko", "nl",
             "no", "pl", "pt-br", "ru", "sv", "th", "tr", "zh-cn", "zh-tw"]
FIXED_MTIME_NS = 1450000000 * 10**9


def layout():
    """[(relative path, size in bytes)], 66 entries."""
    v = VERSION + "/"
    files = [
        ("OstrelUpdater.exe", 420000),
        ("OstrelUpdaterHelper.exe", 180000),
        ("OstrelUpdaterOnDemand.exe", 210000),
        (v + "OstrelUpdaterSetup.exe", 1380000),
        (v + "OstrelUpdaterBroker.exe", 95000),
        (v + "OstrelUpdaterCrashHandler.exe", 110000),
        (v + "npOstrelUpdate.dll", 240000),
        (v + "ostrelupdate.dll", 1020000),
        (v + "ostrelupdateres.dll", 60000),
    ]
    files += [(f"{v}{lang}/ostrelupdateres.dll.mui", 27000 + 181 * i)
              for i, lang in enumerate(LANGUAGES)]
    html = v + "HTML/"
    files += [(f"{html}page{i}.html", 5200 + 211 * i) for i in range(9)]
    files += [(html + "style.css", 12000), (html + "script.js", 30000)]
    files += [(f"{html}image{i:02}.gif", 2100 + 37 * i) for i in range(23)]
    files += [(html + "logo.png", 15000)]
    assert len(files) == 66
    return files


WIDE_FOLDERS = 60
WIDE_FILES_PER_FOLDER = 10
WIDE_TOTAL_BYTES = 30000000
# Added by the side-by-side benchmark, never removed here.
KEEP = {VERSION + "/OstrelUpdaterSetup.exe"}


def wide_layout():
    """[(relative path, size in bytes)], 600 entries of 30,000,000 bytes."""
    rng = random.Random(601)
    count = WIDE_FOLDERS * WIDE_FILES_PER_FOLDER
    sizes = [rng.randrange(10000, 90001) for _ in range(count)]
    # Spread what is missing from (or over) the total over the files.
    diff = WIDE_TOTAL_BYTES - sum(sizes)
    for i in range(count):
        sizes[i] += diff // count + (1 if i < diff % count else 0)
    assert sum(sizes) == WIDE_TOTAL_BYTES
    folders = [VERSION] + [f"{VERSION}/part{i:02}" for i in range(1, WIDE_FOLDERS)]
    files = []
    for f, folder in enumerate(folders):
        for i in range(WIDE_FILES_PER_FOLDER):
            files.append((f"{folder}/file{i}.bin", sizes[f * WIDE_FILES_PER_FOLDER + i]))
    return files


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(args):
    wide = args[:1] == ["--wide"]
    if wide:
        args = args[1:]
    if len(args) != 1:
        print("usage: make_bench_payload.py [--wide] OUT_DIR", file=sys.stderr)
        return 2
    out_dir = args[0]
    rng = random.Random(7122)
    wanted = {os.path.normpath(os.path.join(out_dir, *keep.split("/"))) for keep in KEEP}
    for relative, size in wide_layout() if wide else layout():
        path = os.path.join(out_dir, *relative.split("/"))
        wanted.add(os.path.normpath(path))
        write_if_changed(path, rng.randbytes(size))
        os.utime(path, ns=(FIXED_MTIME_NS, FIXED_MTIME_NS))
    for root, _, files in os.walk(out_dir):
        for f in files:
            path = os.path.normpath(os.path.join(root, f))
            if path not in wanted:
                os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
