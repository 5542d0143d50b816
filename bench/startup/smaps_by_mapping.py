#!/usr/bin/env python3
"""Sums the resident memory of /proc/PID/smaps copies by what is mapped, and prints two groups of
copies side by side: smaps_by_mapping.py 'DIR/*-merrowin-desktop.smaps' 'DIR/*-bare-webkit-window.smaps'.
Each figure is the median over the group's copies, in KiB; only the rows that differ are shown."""

import collections
import glob
import statistics
import sys


def by_mapping(path):
    totals = collections.Counter()
    name = None
    with open(path, encoding="utf-8", errors="replace") as smaps:
        for line in smaps:
            fields = line.split()
            if not fields:
                continue
            if "-" in fields[0] and not fields[0].endswith(":"):
                mapped = fields[5] if len(fields) > 5 else "[anonymous]"
                # The program itself is named alike in both groups.
                name = "[program]" if mapped.endswith(("merrowin-desktop", "bare-webkit-window")) else mapped
            elif fields[0] == "Rss:":
                totals[name] += int(fields[1])
    return totals


def medians(pattern):
    copies = [by_mapping(path) for path in sorted(glob.glob(pattern))]
    if not copies:
        sys.exit(f"no copies match {pattern}")
    names = set().union(*copies)
    return {name: statistics.median(copy.get(name, 0) for copy in copies) for name in names}, len(copies)


def main():
    first, first_count = medians(sys.argv[1])
    second, second_count = medians(sys.argv[2])
    rows = sorted(set(first) | set(second), key=lambda n: -(first.get(n, 0) - second.get(n, 0)))
    print(f"{'KiB':>9} {'KiB':>9} {'more':>7}  mapping ({first_count} and {second_count} copies)")
    for name in rows:
        a, b = first.get(name, 0), second.get(name, 0)
        if a != b:
            print(f"{a:9.0f} {b:9.0f} {a - b:+7.0f}  {name}")
    print(f"{sum(first.values()):9.0f} {sum(second.values()):9.0f} "
          f"{sum(first.values()) - sum(second.values()):+7.0f}  in all")


main()
