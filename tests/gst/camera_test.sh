#!/usr/bin/env bash
# zol camera --input CLIP --to OUT.mp4: every frame recorded at the clip's
# size, a summary printed, and a failed run leaves no file.
#   camera_test.sh ZOL CLIP OUT_DIR
set -euo pipefail
zol=$1
clip=$2
out=$3
rm -rf "$out"
mkdir -p "$out"
read -r width height frames < <(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$clip" | tr , ' ')

"$zol" camera --input "$clip" --to "$out/live.mp4" --quiet >"$out/stdout" 2>"$out/stderr" ||
  { echo "FAIL: zol camera"; cat "$out/stderr"; exit 1; }
cat "$out/stdout"
grep -q "zol camera: $frames frames" "$out/stdout" || { echo "FAIL: the summary does not count $frames frames"; exit 1; }
got=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
  -of csv=p=0 "$out/live.mp4")
[ "$got" = "$width,$height,$frames" ] || { echo "FAIL: live.mp4 has '$got', expected '$width,$height,$frames'"; exit 1; }

# Failures: one error line, a non-zero status and nothing left behind.
if ZOL_MODEL_DIR="$out" "$zol" camera --input "$clip" --to "$out/missing.mp4" 2>"$out/err1"; then
  echo "FAIL: a missing network was not an error"; exit 1
fi
grep -q 'Could not load bokeh.mlmodelc' "$out/err1" || { echo "FAIL: no library message"; cat "$out/err1"; exit 1; }
[ ! -e "$out/missing.mp4" ] && [ ! -e "$out/missing.mp4.partial" ] || { echo "FAIL: a file was left"; exit 1; }
set +e
"$zol" camera --input "$clip" --to "$out/x.avi" 2>"$out/err2"; status=$?
set -e
[ "$status" -eq 2 ] || { echo "FAIL: an unknown container gave status $status"; exit 1; }
for bad in "--smoothing calm" "--layout wide"; do
  set +e
  # shellcheck disable=SC2086
  "$zol" camera --input "$clip" --to null $bad 2>"$out/err3"; status=$?
  set -e
  [ "$status" -eq 2 ] || { echo "FAIL: '$bad' gave status $status"; exit 1; }
done

# The host settings reach the element.
"$zol" camera --input "$clip" --to null --smoothing steady --layout oriented --duration 1 --quiet \
  >"$out/stdout2" 2>"$out/stderr2" || { echo "FAIL: steady/oriented run"; cat "$out/stderr2"; exit 1; }
grep -q "zol camera: " "$out/stdout2" || { echo "FAIL: no summary for the steady/oriented run"; exit 1; }
echo ok
