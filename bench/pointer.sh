#!/usr/bin/env bash
# From a card step change to the red pointer moving on the screen (median and p95 of 50), on a
# private test desktop at 1920×1080. Goal: under 50 ms. Run after a build:
#   scripts/with-desktop bench/pointer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
home=$(mktemp -d /tmp/tw-bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache TIDEWICK_SYNC=off \
  timeout 400 build/tidewick_pointer_probe "${RUNS:-50}" 2>/dev/null | tail -1
