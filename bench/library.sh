#!/usr/bin/env bash
# Model library: `library_open` → the model drawn on the stage (the tour script run and its first
# frame drawn), median of 10 over the models that have packs in turn, with the stage made ahead
# of time. Goal: under 700 ms. On a private test desktop. Run after a build:
#   scripts/with-desktop bench/library.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/cache"  # Mesa keeps its shader cache there
in_home timeout 600 build/tidewick_library_probe time "${RUNS:-10}" 2>/dev/null | tail -1
