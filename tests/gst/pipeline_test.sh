#!/usr/bin/env bash
# A real pipeline: the sample clip decoded, blurred by zolbokeh (and, in a
# second run, turned by a quarter) and encoded into an MP4, whose frame
# count and size are then read back with ffprobe.
#   pipeline_test.sh CLIP OUT_DIR
set -euo pipefail
clip=$1
out=$2
mkdir -p "$out"
probe() {  # frames width height of the first video stream
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames,width,height -of csv=p=0 "$1" |
    awk -F, '{ print $3, $1, $2 }'
}
read -r frames width height < <(probe "$clip")
echo "input: $frames frames of ${width}x$height"

check() {  # name expected-frames expected-width expected-height
  local got
  got=$(probe "$out/$1.mp4")
  if [ "$got" != "$2 $3 $4" ]; then
    echo "FAIL: $1.mp4 has '$got' (frames width height), expected '$2 $3 $4'" >&2
    exit 1
  fi
  echo "ok: $1.mp4 has $2 frames of ${3}x$4"
}

gst-launch-1.0 -q filesrc location="$clip" ! decodebin ! videoconvert ! zolbokeh strength=0.8 ! \
  videoconvert ! x264enc ! mp4mux ! filesink location="$out/bokeh.mp4"
check bokeh "$frames" "$width" "$height"

gst-launch-1.0 -q filesrc location="$clip" ! decodebin ! videoconvert ! video/x-raw,format=RGBx ! \
  zolbokeh rotation=90 model=small ! videoconvert ! x264enc ! mp4mux ! filesink location="$out/turned.mp4"
check turned "$frames" "$height" "$width"
