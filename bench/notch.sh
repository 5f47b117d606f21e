#!/usr/bin/env bash
# From the pointer resting on the notch to the panel open, less the 1 s dwell (median and p95 of
# 20), on a private test desktop at 1920×1080. Goal: under 50 ms. Run after a build:
#   scripts/with-desktop bench/notch.sh
set -euo pipefail
cd "$(dirname "$0")/.."
home=$(mktemp -d /tmp/tw-bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache TIDEWICK_SYNC=off \
  timeout 300 build/tidewick_notch_probe "${RUNS:-20}" 2>/dev/null | tail -1
