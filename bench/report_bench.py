#!/usr/bin/env python3
"""How long the reports keep the stub alive after the setup has ended:
offline (loopback only, nobody listening on port 80) next to the same run
with the report collector up.

Each run is a real test stub under Wine whose sample setup fails at once
(exit code -1), so the final report is sent right after the setup ends. The
time measured runs from the setup's end (the moment its log line was
written; it exits right after) to the end of the stub's process. Runs of the
two kinds alternate, so that both see the same machine.

Run by bench/run inside a network namespace of its own, with a Wine prefix
of its own made here (its Wine server then makes the stub's sockets in this
namespace). Environment: as for the end-to-end tests (OSTREL_STUB,
OSTREL_WINE, OSTREL_TEST_BIN, OSTREL_SOURCE_DIR, OSTREL_BINARY_DIR, ...).
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import harness  # noqa: E402
import report_collector  # noqa: E402


def one_run(sandbox, online):
    collector = report_collector.ReportCollector(status=200, port=80) if online else None
    try:
        pending = sandbox.run("-tag=brand=BENCH", env={"OSTREL_SAMPLE_SETUP_EXIT": "-1"},
                              background=True)
        result = pending.finish()
        ended = time.time()
    finally:
        if collector:
            collector.stop()
    if result.code != 0xFFFFFFFF:
        raise SystemExit("report_bench: unexpected outcome: " + result.describe())
    if online and len(collector.reports) != 2:
        raise SystemExit("report_bench: %d reports arrived" % len(collector.reports))
    setup_end = os.stat(result.log_path).st_mtime
    return ended - setup_end


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    paths = harness.start_private_prefix(harness.Paths(), "report_bench")
    try:
        sandbox = harness.Sandbox(paths, "report_bench")
        one_run(sandbox, True)  # warm-up: Wine's first start of the programs
        times = {True: [], False: []}
        for _ in range(runs):
            for online in (True, False):
                times[online].append(one_run(sandbox, online))
    finally:
        harness.stop_private_prefix(paths)
    for online in (True, False):
        t = sorted(times[online])
        print("setup end to stub exit, %s: median %.3f s (min %.3f, max %.3f) over %d runs" % (
            "online (collector answers 200)" if online else "offline (nobody listens) ",
            statistics.median(t), t[0], t[-1], len(t)))
    print("offline minus online, medians: %.3f s (goal: under 1 s)" % (
        statistics.median(times[False]) - statistics.median(times[True])))


if __name__ == "__main__":
    main()
