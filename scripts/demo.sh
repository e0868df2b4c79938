#!/usr/bin/env bash
# The main job: builds zol and runs the zol tool on the sample photo and the
# sample clip, writing background-blurred frames and masks to out/.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=${ZOL_DATA_DIR:-$repo/.data}
out=$repo/out
# The tool alone: the tests and benchmarks are not needed to try zol.
bash "$repo/scripts/build.sh" release zol_cli
zol=$repo/build/release/tools/zol
export ZOL_MODEL_DIR=${ZOL_MODEL_DIR:-$repo/build/release/models}
mkdir -p "$out"

echo "== photo: $data/images/astronaut.png"
"$zol" bokeh "$data/images/astronaut.png" -o "$out/astronaut_bokeh.png"
"$zol" mask "$data/images/astronaut.png" -o "$out/astronaut_mask.png"

echo "== clip: $data/images/astronaut_pan.mp4"
"$zol" bokeh "$data/images/astronaut_pan.mp4" -o "$out/astronaut_pan_bokeh.mp4"
"$zol" mask "$data/images/astronaut_pan.mp4" -o "$out/astronaut_pan_mask.mp4"

echo "== outputs in $out:"
ls -l "$out"
