#!/usr/bin/env python3
"""Per-call CPU time and context switches of each thread of the benchmarked programs.

ipc_bench copies every thread's /proc status and schedstat at the end of each run into
MERROWIN_BENCH_THREADS_DIR. Run it once with 0 calls and once with CALLS calls into two folders;
this prints, for each program and thread name, what the calls added per call:

    thread_stats.py IDLE_DIR BUSY_DIR CALLS
"""
import collections
import pathlib
import re
import sys


def read(folder):
    """{program: [{(process, thread): (cpu_ns, wait_ns, voluntary, involuntary)}]} per run."""
    runs = collections.defaultdict(list)
    for path in sorted(pathlib.Path(folder).glob("*.threads")):
        program = path.stem.split("-", 1)[1]
        threads = collections.defaultdict(lambda: [0, 0, 0, 0])
        leaders = {}
        for block in path.read_text(errors="replace").split("@@thread ")[1:]:
            head, _, body = block.partition("\n")
            pid, tid = head.split()
            fields = dict(re.findall(r"^(\w+):\s*(.*)$", body, re.M))
            name = fields.get("Name", "?")
            if pid == tid:
                leaders[pid] = name
            cpu, wait = (int(v) for v in fields.get("schedstat", "0 0 0").split()[:2])
            key = (pid, name)
            totals = threads[key]
            totals[0] += cpu
            totals[1] += wait
            totals[2] += int(fields.get("voluntary_ctxt_switches", 0))
            totals[3] += int(fields.get("nonvoluntary_ctxt_switches", 0))
        named = collections.defaultdict(lambda: [0, 0, 0, 0])
        for (pid, name), totals in threads.items():
            key = (leaders.get(pid, pid), name)
            named[key] = [a + b for a, b in zip(named[key], totals)]
        runs[program].append(named)
    return runs


def mean(runs):
    keys = {key for run in runs for key in run}
    return {key: [sum(run.get(key, [0] * 4)[i] for run in runs) / len(runs) for i in range(4)] for key in keys}


def main():
    idle, busy, calls = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3])
    for program in sorted(busy):
        before, after = mean(idle.get(program, [])) if program in idle else {}, mean(busy[program])
        print(f"{program}: per call over the warm-up-only run (CPU µs, run-queue wait µs, switches)")
        rows = []
        for key in sorted(after):
            b = before.get(key, [0] * 4)
            d = [(a - c) / calls for a, c in zip(after[key], b)]
            if abs(d[0]) > 0.05e3 or d[2] > 0.01:
                rows.append((key, d))
        total = [sum(d[i] for _, d in rows) for i in range(4)]
        for (process, name), d in sorted(rows, key=lambda r: -r[1][0]):
            print(f"  {process:>18} {name:<18} {d[0] / 1e3:7.2f} {d[1] / 1e3:7.2f} {d[2]:6.2f} vol {d[3]:5.2f} invol")
        print(f"  {'all':>18} {'':<18} {total[0] / 1e3:7.2f} {total[1] / 1e3:7.2f} {total[2]:6.2f} vol {total[3]:5.2f} invol")


if __name__ == "__main__":
    main()
