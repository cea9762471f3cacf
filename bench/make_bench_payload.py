#!/usr/bin/env python3
"""Makes the benchmark's payload folder: 66 files, about 4.5 MB, laid out as
the product's payload is (63 files in the version folder with per-language
resource files and an HTML folder, 3 programs at the top).

    make_bench_payload.py OUT_DIR

The content is pseudo-random (so that no layer can shortcut it) but the same
on every run, and the files get a fixed modification time: an unchanged
folder means unchanged payload records, so the benchmark program is not
relinked on every build.
"""

import os
import random
import sys

VERSION = "2.4.1601.7122"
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


def main(out_dir):
    rng = random.Random(7122)
    wanted = set()
    for relative, size in layout():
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
    sys.exit(main(sys.argv[1]))
