#!/usr/bin/env bash
# Marking latency: `start_marking` to the marking window shown with the captured screen, and
# `mark_done` to the marked picture ready (median and p95 of 50), on a private test desktop at
# 1920×1080. Goals: under 100 ms and under 60 ms. With "gesture", the mark is started by a real
# Ctrl-drag instead: drag start to the marking window shown (goal under 100 ms) and release to the
# finished mark. Run after a build:
#   scripts/with-desktop bench/mark.sh [gesture]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
in_home timeout 300 build/tidewick_mark_probe "${RUNS:-50}" "${1:-}" 2>/dev/null | tail -1
