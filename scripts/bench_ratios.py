#!/usr/bin/env python3
"""Side-by-side table of zol and OpenCV benchmark times.

Benchmarks come in pairs named BM_<Shape>_zol and BM_<Shape>_opencv (with
any /arguments after the name kept as part of the shape). The script runs a
Google Benchmark program with --benchmark_format=json, or reads the JSON
such a program wrote, and prints shape | zol | opencv | ratio (zol time
divided by OpenCV time) and the geometric mean of the ratios.

  scripts/bench_ratios.py build/release/bench/zol_bench_kernels -- --benchmark_repetitions=5
  scripts/bench_ratios.py --json results.json [--json more.json]
"""

import argparse
import json
import math
import re
import statistics
import subprocess
import sys

PAIR = re.compile(r"^BM_(?P<shape>.+)_(?P<side>zol|opencv)$")
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(args):
    docs = []
    for path in args.json or []:
        with open(path, encoding="utf-8") as f:
            docs.append(json.load(f))
    if args.binary:
        cmd = [args.binary, "--benchmark_format=json"] + args.extra
        run = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True)
        docs.append(json.loads(run.stdout))
    if not docs:
        sys.exit("bench_ratios: give a benchmark program or --json FILE")
    return [b for doc in docs for b in doc.get("benchmarks", [])]


def split_name(name):
    """BM_Blur_zol/3/repeats:5 -> ('Blur/3', 'zol'), or None."""
    parts = [p for p in name.split("/") if not p.startswith("repeats:")]
    match = PAIR.match(parts[0])
    if not match:
        return None
    shape = "/".join([match.group("shape")] + parts[1:])
    return shape, match.group("side")


def collect(benchmarks, field, stat):
    """{(shape, side): time in ns} from single runs, or from aggregates."""
    runs, aggregates = {}, {}
    for b in benchmarks:
        if b.get("error_occurred"):
            continue
        key = split_name(b.get("run_name", b["name"]))
        if key is None:
            continue
        t = b[field] * UNIT_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            aggregates.setdefault(key, {})[b.get("aggregate_name")] = t
        else:
            runs.setdefault(key, []).append(t)
    reduce = {"min": min, "median": statistics.median, "mean": statistics.mean}[stat]
    times = {key: reduce(values) for key, values in runs.items()}
    for key, named in aggregates.items():
        if key not in times:
            for name in (stat, "median", "mean"):
                if name in named:
                    times[key] = named[name]
                    break
    return times


def fmt(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.3f} ms"
    return f"{ns / 1e3:.1f} us"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", help="benchmark program to run")
    parser.add_argument("extra", nargs="*", help="arguments for the program (after --)")
    parser.add_argument("--json", action="append", help="read this JSON output instead (repeatable)")
    parser.add_argument("--stat", choices=["min", "median", "mean"], default="median",
                        help="how repetitions are reduced (default median)")
    parser.add_argument("--time", choices=["cpu", "real"], default="cpu",
                        help="CPU time (default; steadier on a busy machine) or wall time")
    args = parser.parse_args()

    times = collect(load(args), f"{args.time}_time", args.stat)
    shapes = list(dict.fromkeys(shape for shape, _ in times))  # in the order they ran
    rows, ratios, unpaired = [], [], []
    for shape in shapes:
        zol, cv = times.get((shape, "zol")), times.get((shape, "opencv"))
        if zol is None or cv is None:
            unpaired.append(shape)
            continue
        ratio = zol / cv
        ratios.append(ratio)
        rows.append((shape, fmt(zol), fmt(cv), f"{ratio:.2f}"))

    header = ("shape", "zol", "opencv", "ratio")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(4)]

    def line(r):
        cells = (c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
        return "| " + " | ".join(cells) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    if ratios:
        geomean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"\ngeometric mean of ratios ({len(ratios)} shapes, {args.stat} {args.time} time): {geomean:.3f}")
    if unpaired:
        print("without a partner: " + ", ".join(unpaired))
    return 0


if __name__ == "__main__":
    sys.exit(main())
