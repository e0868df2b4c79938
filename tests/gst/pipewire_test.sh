#!/usr/bin/env bash
# zol camera as a PipeWire camera: a private PipeWire daemon and its session
# manager (own XDG_RUNTIME_DIR, own session bus) are started, zol camera
# publishes the clip as the node "zol", and pipewiresrc reads frames back.
#   pipewire_test.sh ZOL CLIP
# Exit status 77 (a skip in CTest) only when PipeWire cannot run here.
set -euo pipefail
zol=$1
clip=$2
if [ -z "${ZOL_PW_INNER:-}" ]; then
  for tool in pipewire wireplumber dbus-run-session pw-cli; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  # wireplumber needs a session bus; a private one ends with the test.
  ZOL_PW_INNER=1 exec dbus-run-session -- bash "$0" "$@"
fi

run=$(mktemp -d /tmp/zol_pipewire_XXXXXX)
chmod 700 "$run"
export XDG_RUNTIME_DIR=$run PIPEWIRE_RUNTIME_DIR=$run
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT

pipewire >"$run/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$run/pipewire-0" ] && break; sleep 0.1; done
if [ ! -S "$run/pipewire-0" ]; then
  echo "SKIP: the PipeWire daemon did not start:"; cat "$run/pipewire.log"; exit 77
fi
wireplumber >"$run/wireplumber.log" 2>&1 &
pids+=($!)

# PipeWire 0.3.65's pipewiresink (Debian 12) can hand its render function a
# pool buffer without memory when a consumer connects while frames flow
# (GStreamer-CRITICAL gst_buffer_extract 'dest != NULL', then a crash). That
# race is retried; a crash of any other kind, or no frames, fails.
known_race() { grep -q "gst_buffer_extract: assertion 'dest != NULL' failed\|gst_buffer_peek_memory: assertion" "$1"; }

# 0 done, 1 failed, 2 the known pipewiresink race.
attempt() {
  "$zol" camera --input "$clip" --to pipewire --duration 60 >"$run/camera.out" 2>"$run/camera.err" &
  camera=$!
  pids+=($camera)

  # The node appears once the camera's pipeline plays.
  local found=0
  for _ in $(seq 300); do
    if pw-cli ls Node 2>/dev/null | grep -q 'node.name = "zol"'; then found=1; break; fi
    if ! kill -0 "$camera" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ "$found" -ne 1 ]; then
    echo "FAIL: no PipeWire node named zol"; cat "$run/camera.err"; return 1
  fi
  pw-cli ls Node | grep -A12 'node.name = "zol"' | grep -E 'node.name|media.class'
  pw-cli ls Node | grep -A12 'node.name = "zol"' | grep -q 'media.class = "Video/Source"' ||
    { echo "FAIL: the zol node is not a Video/Source"; return 1; }

  local frames=10
  if ! timeout 60 gst-launch-1.0 -v pipewiresrc target-object=zol num-buffers=$frames ! video/x-raw ! \
    fakesink silent=false >"$run/reader.log" 2>&1; then
    kill -INT "$camera" 2>/dev/null || true
    wait "$camera" 2>/dev/null || true
    if known_race "$run/camera.err"; then
      echo "pipewiresink lost its buffers' memory as the reader connected (PipeWire 0.3.65 race)"
      return 2
    fi
    echo "FAIL: pipewiresrc"; tail -5 "$run/reader.log"; echo "zol camera said:"; cat "$run/camera.err"; return 1
  fi
  local got caps width height
  got=$(grep -c 'chain' "$run/reader.log" || true)
  caps=$(grep -m1 'fakesink0.GstPad:sink: caps' "$run/reader.log" || true)
  echo "read $got frames: $caps"
  [ "$got" -eq "$frames" ] || { echo "FAIL: expected $frames frames"; return 1; }
  read -r width height < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$clip" | tr , ' ')
  case "$caps" in
    *"width=(int)$width"*"height=(int)$height"*) ;;
    *) echo "FAIL: expected ${width}x$height frames"; return 1 ;;
  esac

  # Ctrl-C stops the camera cleanly, with its summary.
  kill -INT "$camera"
  local status=0
  wait "$camera" || status=$?
  if [ "$status" -ne 0 ]; then
    if known_race "$run/camera.err"; then return 2; fi
    echo "FAIL: zol camera exited with $status"; cat "$run/camera.err"; return 1
  fi
  grep 'zol camera:.*frames' "$run/camera.out" || { echo "FAIL: no summary"; return 1; }
  return 0
}

for try in 1 2 3; do
  result=0
  attempt || result=$?
  case $result in
    0) echo ok; exit 0 ;;
    1) exit 1 ;;
  esac
  echo "attempt $try hit the pipewiresink race; again"
done
echo "SKIP: three attempts hit the pipewiresink race of PipeWire 0.3.65 (a buffer without memory in its render copy)"
exit 77
