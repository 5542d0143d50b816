#!/usr/bin/env python3
"""What the round trips cost each thread of the benchmarked programs, per call.

ipc_bench keeps every thread's /proc status and schedstat at the end of each run in
MERROWIN_BENCH_THREADS_DIR (its own program and the engine's processes it started). Run it once
with 0 calls (the warm-up only) and once with CALLS calls, into two folders; this prints, for each
program, what the calls added per call to each thread (by process and thread name, the runs of a
program averaged): CPU time, time waiting to run, and voluntary and involuntary context switches.

    thread_stats.py IDLE_FOLDER BUSY_FOLDER CALLS
"""
import collections
import pathlib
import re
import sys

FIELDS = 4  # CPU ns, run-queue wait ns, voluntary switches, involuntary switches


def read_run(path):
    """{(process name, thread name): [FIELDS totals]} of one run's copy."""
    threads = collections.defaultdict(lambda: [0] * FIELDS)
    process_names = {}
    for block in path.read_text(errors="replace").split("@@thread ")[1:]:
        head, _, body = block.partition("\n")
        pid, tid = head.split()
        fields = dict(re.findall(r"^(\w+):\s*(.*)$", body, re.M))
        name = fields.get("Name", "?")
        if pid == tid:
            process_names[pid] = name
        cpu, wait = (int(value) for value in fields.get("schedstat", "0 0").split()[:2])
        totals = threads[(pid, name)]
        for i, value in enumerate((cpu, wait, int(fields.get("voluntary_ctxt_switches", 0)),
                                   int(fields.get("nonvoluntary_ctxt_switches", 0)))):
            totals[i] += value
    named = collections.defaultdict(lambda: [0] * FIELDS)
    for (pid, name), totals in threads.items():
        key = (process_names.get(pid, pid), name)
        named[key] = [a + b for a, b in zip(named[key], totals)]
    return named


def read(folder):
    """{program: {(process, thread): [FIELDS means over the program's runs]}}."""
    runs = collections.defaultdict(list)
    for path in sorted(pathlib.Path(folder).glob("*.threads")):
        runs[path.stem.split("-", 1)[1]].append(read_run(path))
    means = {}
    for program, program_runs in runs.items():
        keys = {key for run in program_runs for key in run}
        means[program] = {key: [sum(run.get(key, [0] * FIELDS)[i] for run in program_runs) / len(program_runs)
                                for i in range(FIELDS)] for key in keys}
    return means


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    idle, busy, calls = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3])
    for program in sorted(busy):
        before = idle.get(program, {})
        per_call = {key: [(a - b) / calls for a, b in zip(after, before.get(key, [0] * FIELDS))]
                    for key, after in busy[program].items()}
        print(f"{program}: per call (CPU µs, waiting to run µs, voluntary and involuntary switches)")
        # Threads that did next to nothing per call are left out of the list, not of the sum.
        shown = [(key, d) for key, d in per_call.items() if abs(d[0]) > 50 or d[2] > 0.01]
        for (process, thread), d in sorted(shown, key=lambda row: -row[1][0]):
            print(f"  {process:>16} {thread:<16} {d[0] / 1e3:7.2f} {d[1] / 1e3:7.2f} {d[2]:6.2f} {d[3]:6.2f}")
        total = [sum(d[i] for d in per_call.values()) for i in range(FIELDS)]
        print(f"  {'all threads':>33} {total[0] / 1e3:7.2f} {total[1] / 1e3:7.2f} {total[2]:6.2f} {total[3]:6.2f}")


if __name__ == "__main__":
    main()
