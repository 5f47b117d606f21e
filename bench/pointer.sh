#!/usr/bin/env bash
# From a card step change to the red pointer moving on the screen (median and p95 of 50), on a
# private test desktop at 1920×1080. Goal: under 50 ms. Run after a build:
#   scripts/with-desktop bench/pointer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
in_home timeout 400 build/tidewick_pointer_probe "${RUNS:-50}" 2>/dev/null | tail -1
