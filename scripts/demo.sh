#!/usr/bin/env bash
# The main job: builds zol and runs it on the built-in sample input.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$repo/scripts/build.sh" release
echo "== kernel benchmark (zol next to OpenCV, one thread each)"
"$repo/build/release/bench/zol_bench_kernels" --benchmark_min_time=0.2
