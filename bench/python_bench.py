#!/usr/bin/env python3
"""Time of Segmenter.feed + blur_background at 1280 x 720 from Python next to
the same two calls made from C++ (zol_feed_frame + zol_compose_blur), in
one run, interleaved a few iterations at a time so that both sides see the
same machine load.

    PYTHONPATH=build/release/python ZOL_MODEL_DIR=build/release/models \\
        /usr/bin/python3 bench/python_bench.py [--iterations 200] [--block 2]

One 1280 x 720 frame is fed again and again to one context a side (the
network runs on every second frame for a still scene, more often when the
machine is slow). Prints per-iteration p10, p50, p99, worst and mean for
each side and the ratio of Python to C++; Python both with new result
arrays and with out= arrays that it reuses, as the C++ side does.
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


def python_block(seg, frame, iterations, mask=None, out=None):
    """mask=None: feed + blur; else the blur alone with that mask. out:
    (mask, frame) arrays to write into instead of new ones, as the C++ side
    reuses its buffers."""
    times = []
    for _ in range(iterations):
        start = time.perf_counter()
        if out is None:
            m = seg.feed(frame) if mask is None else mask
            zol.blur_background(frame, m, strength=0.5)
        else:
            m = seg.feed(frame, out=out[0]) if mask is None else mask
            zol.blur_background(frame, m, strength=0.5, out=out[1])
        times.append(time.perf_counter() - start)
    return times


def cpp_block(server, iterations, blur_only=False):
    server.stdin.write(f"{'b' if blur_only else 'f'} {iterations}\n")
    server.stdin.flush()
    return [float(v) for v in server.stdout.readline().split()]


def summary(times):
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
    p10 = ordered[int(round(0.10 * (len(ordered) - 1)))]
    return {"p10": p10, "p50": statistics.median(ordered), "p99": p99, "worst": ordered[-1],
            "mean": statistics.fmean(ordered)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--iterations", type=int, default=200, help="per side")
    parser.add_argument("--block", type=int, default=2, help="iterations of one side before the other's")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=720)
    parser.add_argument("--reference", default=str(ROOT / "build/release/tests/python/zol_python_reference"),
                        help="the C++ reference program (built with the tests)")
    args = parser.parse_args()
    if not Path(args.reference).is_file():
        sys.exit(f"python_bench: no reference program at {args.reference}; build the tests first")

    frame = test_frame(args.width, args.height)
    feed_py, feed_py_out, feed_cpp, blur_py, blur_py_out, blur_cpp = [], [], [], [], [], []
    with tempfile.TemporaryDirectory() as tmp, zol.Segmenter() as seg:
        frame_file = os.path.join(tmp, "frame.bgr")
        frame.tofile(frame_file)
        server = subprocess.Popen([args.reference, "bench", str(args.width), str(args.height), frame_file],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            python_block(seg, frame, 4)  # warm-up: first runs and first allocations
            cpp_block(server, 4)
            mask = seg.feed(frame)
            buffers = (np.empty(frame.shape[:2], np.uint8), np.empty_like(frame))
            for b in range(args.iterations // args.block):
                for blur_only, py_all, py_out_all, cpp_all in ((False, feed_py, feed_py_out, feed_cpp),
                                                               (True, blur_py, blur_py_out, blur_cpp)):
                    m = mask if blur_only else None
                    sides = [lambda: cpp_all.extend(cpp_block(server, args.block, blur_only)),
                             lambda: py_all.extend(python_block(seg, frame, args.block, m)),
                             lambda: py_out_all.extend(python_block(seg, frame, args.block, m, buffers))]
                    for side in sides if b % 2 == 0 else sides[::-1]:
                        side()
        finally:
            server.stdin.close()
            server.wait()
    load = os.getloadavg()
    print(f"{args.width}x{args.height}, {len(feed_py)} iterations a side in blocks of {args.block}, "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    keys = ("p10", "p50", "p99", "worst", "mean")
    print(f"{'':22}" + "".join(f"{k + ' ms':>10}" for k in keys))
    for title, py_times, py_out_times, cpp_times in (("feed + blur_background", feed_py, feed_py_out, feed_cpp),
                                                     ("blur_background", blur_py, blur_py_out, blur_cpp)):
        py, py_out, cpp = summary(py_times), summary(py_out_times), summary(cpp_times)
        print(title)
        for name, s in (("  C++", cpp), ("  Python", py), ("  Python, out=", py_out)):
            print(f"{name:22}" + "".join(f"{s[k] * 1e3:10.3f}" for k in keys))
        print(f"{'  ratio Python / C++':22}" + "".join(f"{py[k] / cpp[k]:10.3f}" for k in keys))
        print(f"{'  ratio out= / C++':22}" + "".join(f"{py_out[k] / cpp[k]:10.3f}" for k in keys))

if __name__ == "__main__":
    main()
