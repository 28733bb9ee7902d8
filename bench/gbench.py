#!/usr/bin/env python3
"""Rows of a Google Benchmark program run with repetitions, from its JSON
output on standard input: per benchmark, the median real time per
iteration with the minimum and maximum of the repetitions in brackets, and
the same of its throughput (bytes or items per second) when it reports one.
    PROGRAM --benchmark_repetitions=3 --benchmark_format=json | gbench.py"""
import json
import statistics
import sys


def num(x):
    return "%.0f" % x if x >= 100 else "%.1f" % x if x >= 10 else "%.2f" % x if x >= 0.1 else "%.3g" % x


def span(values, unit):
    return "%s %s [%s..%s]" % (num(statistics.median(values)), unit, num(min(values)), num(max(values)))


def main():
    runs = {}
    for b in json.load(sys.stdin)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            runs.setdefault(b.get("run_name", b["name"]), []).append(b)
    for name, rs in runs.items():
        line = "%-40s %s" % (name, span([r["real_time"] for r in rs], rs[0]["time_unit"]))
        if "bytes_per_second" in rs[0]:
            line += "  %s" % span([r["bytes_per_second"] / 1e6 for r in rs], "MB/s")
        elif "items_per_second" in rs[0]:
            line += "  %s" % span([r["items_per_second"] for r in rs], "items/s")
        print("%s  (%d runs)" % (line, len(rs)))
    return 0 if runs else 1


if __name__ == "__main__":
    sys.exit(main())
