#!/usr/bin/env python3
"""Blurs the background of a camera live: python3 examples/webcam.py [--camera N | --file VIDEO]

Shows the blurred frames in a window whose title gives the frame rate and
the share of frames that ran the network (the others reused its last mask).
Press q or Esc to quit.
"""

import argparse
import collections
import sys
import time

import cv2

import zol


def main():
    parser = argparse.ArgumentParser(description="Live background blur with zol.")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--camera", type=int, default=0, help="camera index (default 0)")
    source.add_argument("--file", help="a video file instead of a camera")
    parser.add_argument("--strength", type=float, default=0.5)
    parser.add_argument("--model", choices=["large", "small"], default="large")
    args = parser.parse_args()

    capture = cv2.VideoCapture(args.file if args.file else args.camera)
    if not capture.isOpened():
        sys.exit(f"webcam: cannot open {args.file or f'camera {args.camera}'}")
    window = "zol"
    cv2.namedWindow(window, cv2.WINDOW_NORMAL)
    recent = collections.deque(maxlen=30)  # (time, ran the network) of the last frames
    frames = runs_total = 0
    started = time.monotonic()
    try:
        with zol.Segmenter(args.model) as seg:
            while True:
                ok, frame = capture.read()
                if not ok:
                    break
                mask = seg.feed(frame)
                out = zol.blur_background(frame, mask, strength=args.strength)
                recent.append((time.monotonic(), seg.last_frame.ran_network))
                frames += 1
                runs_total += recent[-1][1]
                if len(recent) > 1:
                    fps = (len(recent) - 1) / max(recent[-1][0] - recent[0][0], 1e-9)
                    runs = sum(ran for _, ran in recent) / len(recent)
                    cv2.setWindowTitle(window, f"zol  {fps:.1f} fps  network on {runs:.0%} of frames")
                cv2.imshow(window, out)
                if cv2.waitKey(1) & 0xFF in (ord("q"), 27):
                    break
    except zol.Error as error:
        sys.exit(f"webcam: {error}")
    finally:
        capture.release()
        cv2.destroyAllWindows()
    if frames:
        elapsed = time.monotonic() - started
        print(f"webcam: {frames} frames, {frames / elapsed:.1f} fps, network on {runs_total / frames:.0%} of frames")


if __name__ == "__main__":
    main()
