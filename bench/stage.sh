#!/usr/bin/env bash
# 3D stage: a scene script handed over → its first frame drawn (the page's answer to "run", which
# it gives after drawing) and → the 3D card on the screen, median of 10, with the stage made ahead
# of time (window made and page loaded before the script comes), without (the run makes it), and
# on a window shown before (a scene again after a reset). Goal: under 500 ms made ahead. On a
# private test desktop at 1920×1080. Run after a build:
#   scripts/with-desktop bench/stage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
home=$(mktemp -d /tmp/tw-bench.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/cache"  # Mesa keeps its shader cache there
HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache TIDEWICK_SYNC=off \
  timeout 600 build/tidewick_stage_probe "${RUNS:-10}" 2>/dev/null | tail -1
