#!/usr/bin/env bash
# CPU used by an open 3D scene that nothing moves: a scene without animations is shown on the
# stage, 5 s are left for its first camera move to end, then the CPU time of the app and of its
# web processes is read from /proc over WINDOW seconds (10). Goal: under 1 % of one core. On a
# private test desktop. Run after a build:
#   scripts/with-desktop bench/stage_idle.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/cache"  # Mesa keeps its shader cache there
in_home timeout 120 build/tidewick_stage_probe idle 2>/dev/null | tail -1
