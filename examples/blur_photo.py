#!/usr/bin/env python3
"""Blurs the background of a photo: python3 examples/blur_photo.py IN OUT [--strength S] [--model large|small]

IN and OUT are image files that OpenCV reads and writes (PNG, JPEG, ...).
"""

import argparse
import os
import sys

import cv2

import zol


def main():
    parser = argparse.ArgumentParser(description="Blur the background of a photo with zol.")
    parser.add_argument("input", help="photo to read")
    parser.add_argument("output", help="image to write")
    parser.add_argument("--strength", type=float, default=0.5, help="0 (no blur) to 1 (default 0.5)")
    parser.add_argument("--model", choices=["large", "small"], default="large")
    args = parser.parse_args()

    frame = cv2.imread(args.input, cv2.IMREAD_COLOR)  # H x W x 3, B, G, R
    if frame is None:
        sys.exit(f"blur_photo: cannot read {args.input}")
    try:
        with zol.Segmenter(args.model) as seg:
            mask = seg.feed(frame)
        out = zol.blur_background(frame, mask, strength=args.strength)
    except (zol.Error, ValueError) as error:
        sys.exit(f"blur_photo: {error}")
    # Written beside the output and renamed, so that a failed write leaves
    # no half-written file; OpenCV picks the format from the extension.
    folder, name = os.path.split(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    partial = os.path.join(folder, ".partial-" + name)
    try:
        if not cv2.imwrite(partial, out):
            raise OSError
        os.replace(partial, args.output)
    except (OSError, cv2.error):
        if os.path.exists(partial):
            os.remove(partial)
        sys.exit(f"blur_photo: cannot write {args.output}")


if __name__ == "__main__":
    main()
