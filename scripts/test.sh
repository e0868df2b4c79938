#!/usr/bin/env bash
# Builds and runs every test: an optimised build, then a build under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${ZOL_JOBS:-$(nproc)}
for flavour in release asan; do
  echo "== $flavour build"
  bash "$repo/scripts/build.sh" "$flavour"
  echo "== $flavour tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$repo/build/$flavour" --output-on-failure -j "$jobs"
done
