#!/usr/bin/env python3
"""Time of Segmenter.feed + blur_background at 1280 x 720 from Python next to
the same two calls made from C++ (zol_feed_frame + zol_compose_blur), in
alternating rounds of one run, so that both see the same machine load.

    PYTHONPATH=build/release/python ZOL_MODEL_DIR=build/release/models \\
        /usr/bin/python3 bench/python_bench.py [--rounds 5] [--iterations 60]

Each round feeds one 1280 x 720 frame repeatedly to a fresh context (so the
network runs on every second frame, as the scheduler does for a still
scene), once from each side. Prints per-iteration p50, p99, worst and mean
for each side and the ratio of Python to C++.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import zol

ROOT = Path(__file__).resolve().parents[1]


def test_frame(width, height):
    """The sample photo scaled to the size, or a synthetic frame without it."""
    try:
        import cv2

        photo = cv2.imread(str(ROOT / ".data" / "images" / "astronaut.png"), cv2.IMREAD_COLOR)
        if photo is not None:
            return np.ascontiguousarray(cv2.resize(photo, (width, height), interpolation=cv2.INTER_AREA))
    except ImportError:
        pass
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([(x * 255 // width), (y * 255 // height), ((x + y) % 256)], axis=2).astype(np.uint8)


def python_round(frame, iterations):
    times = []
    with zol.Segmenter() as seg:
        for _ in range(iterations):
            start = time.perf_counter()
            mask = seg.feed(frame)
            zol.blur_background(frame, mask, strength=0.5)
            times.append(time.perf_counter() - start)
    return times


def cpp_round(reference, frame_file, width, height, iterations):
    out = subprocess.run([reference, "bench", str(width), str(height), str(iterations), frame_file], check=True,
                         capture_output=True, text=True).stdout
    return [float(v) for v in out.split()]


def summary(times):
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
    return {"p50": statistics.median(ordered), "p99": p99, "worst": ordered[-1], "mean": statistics.fmean(ordered)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--iterations", type=int, default=60)
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=720)
    parser.add_argument("--reference", default=str(ROOT / "build/release/tests/python/zol_python_reference"),
                        help="the C++ reference program (built with the tests)")
    args = parser.parse_args()
    if not Path(args.reference).is_file():
        sys.exit(f"python_bench: no reference program at {args.reference}; build the tests first")

    frame = test_frame(args.width, args.height)
    py_all, cpp_all = [], []
    with tempfile.TemporaryDirectory() as tmp:
        frame_file = os.path.join(tmp, "frame.bgr")
        frame.tofile(frame_file)
        python_round(frame, 4)  # warm-up: the network's first load and run
        for r in range(args.rounds):
            first_cpp = r % 2 == 0
            for side in ("cpp", "py") if first_cpp else ("py", "cpp"):
                if side == "cpp":
                    cpp_all += cpp_round(args.reference, frame_file, args.width, args.height, args.iterations)
                else:
                    py_all += python_round(frame, args.iterations)
    load = os.getloadavg()
    print(f"{args.width}x{args.height}, {args.rounds} rounds x {args.iterations} iterations, "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"{'':8}{'p50 ms':>10}{'p99 ms':>10}{'worst ms':>10}{'mean ms':>10}")
    py, cpp = summary(py_all), summary(cpp_all)
    for name, s in (("C++", cpp), ("Python", py)):
        print(f"{name:8}" + "".join(f"{s[k] * 1e3:10.3f}" for k in ("p50", "p99", "worst", "mean")))
    print(f"{'ratio':8}" + "".join(f"{py[k] / cpp[k]:10.3f}" for k in ("p50", "p99", "worst", "mean")))


if __name__ == "__main__":
    main()
