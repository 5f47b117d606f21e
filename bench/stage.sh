#!/usr/bin/env bash
# 3D stage: a scene script handed over → its first frame drawn (the page's answer to "run", which
# it gives after drawing) and → the 3D card on the screen, median of 10, with the stage made ahead
# of time (window made and page loaded before the script comes), without (the run makes it), and
# on a window shown before (a scene again after a reset). Goal: under 500 ms made ahead. On a
# private test desktop at 1920×1080. Run after a build:
#   scripts/with-desktop bench/stage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/cache"  # Mesa keeps its shader cache there
in_home timeout 600 build/tidewick_stage_probe "${RUNS:-10}" 2>/dev/null | tail -1
