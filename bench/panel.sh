#!/usr/bin/env bash
# From a question sent on the answer panel to its first step on the panel (median of 10), against
# the self-test's mock relay on a private test desktop: a 3D scene built on the stage (made ahead
# while the request runs) and a quick drawing on the overlay. Goal: under 1 s. Run after a build:
#   scripts/with-desktop bench/panel.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/home.sh
new_home
trap 'rm -rf "$home"' EXIT
in_home timeout 400 build/tidewick_panel_probe "${RUNS:-10}" 2>/dev/null | tail -1
