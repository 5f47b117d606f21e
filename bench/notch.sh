#!/usr/bin/env bash
# From the pointer resting on the notch to the panel open, less the 1 s dwell (median and p95 of
# 20), on a private test desktop at 1920×1080. Goal: under 50 ms. Run after a build:
#   scripts/with-desktop bench/notch.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
in_home timeout 300 build/tidewick_notch_probe "${RUNS:-20}" 2>/dev/null | tail -1
